// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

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

UpdateResult<StagingDir> StagingDir::create(const std::filesystem::path& location,
                                            std::string_view prefix) {
  std::string pattern = (location / prefix).string();
  pattern.append("XXXXXX");
  if (mkdtemp(pattern.data()) == nullptr) return io_failure(errno);
  return StagingDir(std::filesystem::path(pattern));
}

StagingDir::StagingDir(StagingDir&& other) noexcept : path_(std::move(other.path_)) {
  other.path_.clear();
}

StagingDir::~StagingDir() { remove(); }

void StagingDir::remove() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
  path_.clear();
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
