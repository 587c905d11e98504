// SPDX-License-Identifier: MIT
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "base/log.h"
#include "update/install/install_internal.h"
#include "update/install/process.h"

namespace orvane::install_detail {

std::vector<std::filesystem::path> temporary_locations(const InstallEnvironment& env) {
  std::vector<std::filesystem::path> candidates;
  candidates.push_back(env.temp_dir);
  if (env.cache_dir) candidates.push_back(*env.cache_dir);
  std::filesystem::path parent = env.installed_path.parent_path();
  candidates.push_back(parent.empty() ? std::filesystem::path(".") : parent);

  std::vector<std::filesystem::path> present;
  for (const auto& candidate : candidates) {
    struct stat info;
    if (candidate.empty()) continue;
    if (::stat(candidate.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
    present.push_back(candidate);
  }
  return present;
}

namespace {

// "<prefix>XXXXXX" as mkdtemp fills it in, for one of our prefixes.
bool is_staging_name(std::string_view name) {
  for (std::string_view prefix : kStagingPrefixes) {
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) continue;
    std::string_view tail = name.substr(prefix.size());
    bool random = std::all_of(tail.begin(), tail.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
    if (random) return true;
  }
  return false;
}

void close_quietly(int fd) {
  if (fd >= 0) ::close(fd);
}

// Makes the lock file inside the new directory `dir`, locked before it
// appears under its name: it is created under a name that no sweep reads,
// locked, then renamed. The locked descriptor goes to `locked`;
// errno-style code, 0 on success.
int make_locked_file(const std::filesystem::path& dir, int& locked) {
  const std::filesystem::path unlocked = dir / (std::string(kStagingLockName) + ".new");
  int fd = ::open(unlocked.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  int error = 0;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) error = errno;
  if (error == 0 && ::rename(unlocked.c_str(), (dir / kStagingLockName).c_str()) != 0) {
    error = errno;
  }
  if (error != 0) {
    ::close(fd);
    return error;
  }
  locked = fd;
  return 0;
}

// Removes `dir`, whose lock file is open and locked as `lock_fd`: all but
// the lock file while the lock holds, then the rest once it is closed. A
// FUSE file system (exfat-fuse) keeps a file that is still open under a
// hidden name, and the directory could then not go.
bool remove_locked(const std::filesystem::path& dir, int lock_fd) {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ignored)) {
    if (entry.path().filename() != kStagingLockName) std::filesystem::remove_all(entry, ignored);
  }
  close_quietly(lock_fd);
  std::error_code error;
  std::filesystem::remove_all(dir, error);
  return !error;
}

// Whether the directory `name` in `location` (open as `location_fd`) is an
// abandoned staging directory of this user; if so it is left open and
// locked in `held_lock` until the caller has removed it.
bool is_abandoned(int location_fd, const char* name, int& held_lock) {
  struct stat entry;
  if (::fstatat(location_fd, name, &entry, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISDIR(entry.st_mode) || entry.st_uid != ::geteuid()) return false;
  int dir = ::openat(location_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return false;
  struct stat opened;
  bool same = ::fstat(dir, &opened) == 0 && opened.st_dev == entry.st_dev &&
              opened.st_ino == entry.st_ino;
  int lock = same ? ::openat(dir, std::string(kStagingLockName).c_str(),
                             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)
                  : -1;
  ::close(dir);
  if (lock < 0) return false;  // not made by an install of ours
  struct stat lock_info;
  if (::fstat(lock, &lock_info) != 0 || !S_ISREG(lock_info.st_mode) ||
      lock_info.st_uid != ::geteuid() || ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
    ::close(lock);  // another user's, or a live install holds it
    return false;
  }
  held_lock = lock;
  return true;
}

}  // namespace

UpdateResult<StagingDir> StagingDir::create(const std::filesystem::path& location,
                                            std::string_view prefix) {
  std::string pattern = (location / prefix).string();
  pattern.append("XXXXXX");
  if (mkdtemp(pattern.data()) == nullptr) return io_failure(errno);
  std::filesystem::path path(pattern);
  int lock = -1;
  if (int error = make_locked_file(path, lock); error != 0) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
    return io_failure(error);
  }
  return StagingDir(std::move(path), lock);
}

StagingDir::StagingDir(StagingDir&& other) noexcept
    : path_(std::move(other.path_)), lock_fd_(other.lock_fd_) {
  other.path_.clear();
  other.lock_fd_ = -1;
}

StagingDir::~StagingDir() { remove(); }

void StagingDir::release() {
  if (!path_.empty()) ::unlink((path_ / kStagingLockName).c_str());
  path_.clear();
  unlock();
}

void StagingDir::remove() {
  if (!path_.empty()) {
    remove_locked(path_, lock_fd_);
    lock_fd_ = -1;
    path_.clear();
  }
  unlock();
}

void StagingDir::unlock() {
  close_quietly(lock_fd_);
  lock_fd_ = -1;
}

std::size_t sweep_staging_location(const std::filesystem::path& location) {
  int location_fd = ::open(location.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (location_fd < 0) return 0;
  DIR* listing = ::fdopendir(::dup(location_fd));
  if (listing == nullptr) {
    ::close(location_fd);
    return 0;
  }
  std::vector<std::string> names;
  // A temp dir may hold many entries; only names of ours are kept, and at
  // most this many are looked at in one sweep.
  constexpr std::size_t kMaxCandidates = 256;
  while (dirent* entry = ::readdir(listing)) {
    if (is_staging_name(entry->d_name)) names.emplace_back(entry->d_name);
    if (names.size() >= kMaxCandidates) break;
  }
  ::closedir(listing);

  std::size_t removed = 0;
  for (const std::string& name : names) {
    int lock = -1;
    if (!is_abandoned(location_fd, name.c_str(), lock)) continue;
    if (!remove_locked(location / name, lock)) continue;
    ++removed;
    log::debug(kUpdaterLogTarget,
               "removed the abandoned staging directory " + quote_for_log(location / name));
  }
  ::close(location_fd);
  return removed;
}

int write_all(int fd, const void* bytes, std::size_t size) {
  const char* next = static_cast<const char*>(bytes);
  while (size > 0) {
    ssize_t wrote = ::write(fd, next, size);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    next += wrote;
    size -= static_cast<std::size_t>(wrote);
  }
  return 0;
}

UpdateResult<std::monostate> write_new_file(const std::filesystem::path& path,
                                            std::span<const unsigned char> bytes, mode_t mode,
                                            Durability durability) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return io_failure(errno);
  int error = write_all(fd, bytes.data(), bytes.size());
  if (error == 0 && ::fchmod(fd, mode) != 0) error = errno;
  if (error == 0 && durability == Durability::Flushed && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) return io_failure(error);
  return std::monostate{};
}

}  // namespace orvane::install_detail

namespace orvane {

std::size_t sweep_stale_staging(const InstallEnvironment& env) {
  std::size_t removed = 0;
  for (const auto& location : install_detail::temporary_locations(env)) {
    removed += install_detail::sweep_staging_location(location);
  }
  return removed;
}

}  // namespace orvane
