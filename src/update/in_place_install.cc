// SPDX-License-Identifier: MIT
// An AppImage (or an unpackaged build) replaces its own program file. The
// previous file is moved aside by a rename on the same file system, the new
// one is written whole inside the staging directory and renamed into place,
// so installed_path holds either the old file or the complete new one.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "base/log.h"
#include "update/install.h"
#include "update/install_internal.h"
#include "update/process.h"

namespace orvane::install_detail {
namespace {

constexpr std::string_view kBackupPrefix = "orvane-appimage-";
constexpr std::string_view kBackupName = "current_app.AppImage";
// The new file is written under this name in the staging directory and only
// then renamed to installed_path.
constexpr std::string_view kNewName = "new_app.AppImage";

class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  // Closes now and reports the error close() gave, 0 if none.
  int close() {
    int error = ::close(fd_) == 0 ? 0 : errno;
    fd_ = -1;
    return error;
  }

 private:
  int fd_;
};

class ArchiveReader {
 public:
  ArchiveReader() : archive_(archive_read_new()) {}
  ~ArchiveReader() {
    if (archive_ != nullptr) archive_read_free(archive_);
  }
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;
  archive* get() const { return archive_; }

 private:
  archive* archive_;
};

// True when the last path component has the extension "AppImage", letter
// case included: "dir/Orvane.AppImage" yes, ".AppImage" and "x.appimage" no.
bool has_appimage_extension(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot > 0 && name.substr(dot + 1) == "AppImage";
}

int pwrite_all(int fd, const void* bytes, std::size_t size, off_t offset) {
  const char* next = static_cast<const char*>(bytes);
  while (size > 0) {
    ssize_t wrote = ::pwrite(fd, next, size, offset);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    next += wrote;
    size -= static_cast<std::size_t>(wrote);
    offset += wrote;
  }
  return 0;
}

UpdateError archive_failure(archive* reader) {
  const char* text = archive_error_string(reader);
  return UpdateError::make(UpdateErrorKind::IoFailure,
                           text != nullptr ? text : "archive read error");
}

// Streams the current entry's data into a new file at `target` and gives it
// the entry's permission bits (without set-user-ID, set-group-ID and sticky)
// and modification time.
UpdateResult<std::monostate> write_entry(archive* reader, archive_entry* entry,
                                         const std::filesystem::path& target) {
  UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return io_failure(errno);

  std::int64_t end = 0;
  for (;;) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    int status = archive_read_data_block(reader, &block, &size, &offset);
    if (status == ARCHIVE_EOF) break;
    // Anything but a clean block (a warning included) means the data may be
    // incomplete; such a file must not replace a working program.
    if (status != ARCHIVE_OK) return archive_failure(reader);
    if (offset < 0 || offset > INT64_MAX - static_cast<std::int64_t>(size)) {
      return io_failure(EINVAL);
    }
    if (int error = pwrite_all(fd.get(), block, size, static_cast<off_t>(offset)); error != 0) {
      return io_failure(error);
    }
    end = std::max<std::int64_t>(end, offset + static_cast<std::int64_t>(size));
  }
  // A sparse entry may end in a hole that no block covers.
  if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > end) {
    if (::ftruncate(fd.get(), static_cast<off_t>(archive_entry_size(entry))) != 0) {
      return io_failure(errno);
    }
  }
  mode_t mode = static_cast<mode_t>(archive_entry_perm(entry)) & 0777;
  if (::fchmod(fd.get(), mode) != 0) return io_failure(errno);
  if (archive_entry_mtime_is_set(entry)) {
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(archive_entry_mtime(entry));
    times[1].tv_nsec = archive_entry_mtime_nsec(entry);
    if (::futimens(fd.get(), times) != 0) return io_failure(errno);
  }
  if (::fsync(fd.get()) != 0) return io_failure(errno);
  if (int error = fd.close(); error != 0) return io_failure(error);
  return std::monostate{};
}

enum class Extracted { Written, NoEntry };

// Reads `package` as a gzip'd tar archive and writes its first regular file
// entry named "*.AppImage" to `target`. Unreadable entries, entries without a
// readable path and entries that are not regular files (links, directories)
// are passed over; a stream that breaks before such an entry ends the search.
UpdateResult<Extracted> extract_appimage(std::span<const unsigned char> package,
                                         const std::filesystem::path& target) {
  ArchiveReader reader;
  archive* a = reader.get();
  if (a == nullptr) return io_failure(ENOMEM);
  if (archive_read_support_filter_gzip(a) != ARCHIVE_OK ||
      archive_read_support_format_tar(a) != ARCHIVE_OK) {
    return archive_failure(a);
  }
  if (archive_read_open_memory(a, package.data(), package.size()) != ARCHIVE_OK) {
    return Extracted::NoEntry;
  }
  for (;;) {
    archive_entry* entry = nullptr;
    int status = archive_read_next_header(a, &entry);
    if (status == ARCHIVE_EOF || status == ARCHIVE_FATAL) break;
    if (status == ARCHIVE_RETRY || entry == nullptr) continue;
    const char* path = archive_entry_pathname(entry);
    if (path == nullptr || !has_appimage_extension(path)) continue;
    if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) != nullptr) {
      continue;
    }
    auto written = write_entry(a, entry, target);
    if (!written) return std::move(written).error();
    return Extracted::Written;
  }
  return Extracted::NoEntry;
}

// Finds a temporary location on `device` and makes the staging directory
// there.
UpdateResult<StagingDir> staging_on_device(const InstallEnvironment& env, dev_t device) {
  for (const auto& location : temporary_locations(env)) {
    auto staging = StagingDir::create(location, kBackupPrefix);
    if (!staging) return std::move(staging).error();
    struct stat info;
    if (::stat(staging->path().c_str(), &info) != 0) return io_failure(errno);
    if (info.st_dev == device) return staging;
    // Another file system: a rename there would be a copy. The directory is
    // removed as `staging` goes.
  }
  return UpdateError::make(UpdateErrorKind::NoSameDeviceLocation,
                           "temp directory is not on the same mount point as the AppImage");
}

// Writes the new program file at `target` inside the staging directory.
UpdateResult<std::monostate> write_replacement(std::span<const unsigned char> package,
                                               const std::filesystem::path& target,
                                               mode_t previous_mode) {
  if (is_gzip_stream(package)) {
    log::debug(kUpdaterLogTarget, "extracting AppImage");
    auto extracted = extract_appimage(package, target);
    if (!extracted) return std::move(extracted).error();
    if (*extracted == Extracted::NoEntry) {
      return UpdateError::make(UpdateErrorKind::NoAppImageInArchive,
                               "binary for the current target not found in the archive");
    }
    return std::monostate{};
  }
  log::debug(kUpdaterLogTarget, "rewriting AppImage");
  // Flushed before it is renamed into place, so that a crash cannot leave an
  // empty program file behind the new name.
  return write_new_file(target, package, previous_mode, Durability::Flushed);
}

}  // namespace

UpdateResult<std::monostate> replace_in_place(std::span<const unsigned char> package,
                                              const InstallEnvironment& env) {
  const std::filesystem::path& installed = env.installed_path;
  struct stat installed_info;
  if (::stat(installed.c_str(), &installed_info) != 0) return io_failure(errno);

  auto staging = staging_on_device(env, installed_info.st_dev);
  if (!staging) return std::move(staging).error();
  if (::chmod(staging->path().c_str(), 0700) != 0) return io_failure(errno);
  const mode_t previous_mode = installed_info.st_mode & 07777;

  const std::filesystem::path backup = staging->path() / kBackupName;
  if (::rename(installed.c_str(), backup.c_str()) != 0) return io_failure(errno);

  const std::filesystem::path replacement = staging->path() / kNewName;
  auto written = write_replacement(package, replacement, previous_mode);
  if (written && ::rename(replacement.c_str(), installed.c_str()) != 0) {
    written = io_failure(errno);
  }
  if (written) return std::monostate{};  // the staging directory goes, backup included

  // Put the previous version back.
  if (::rename(backup.c_str(), installed.c_str()) != 0) {
    UpdateError rename_error = io_failure(errno);
    // The backup is now the only copy of the working program: keep the
    // staging directory and say where it is.
    std::string message = "could not put the previous program file back; it is kept at ";
    message.append(quote_for_log(backup));
    log::error(kUpdaterLogTarget, message);
    staging->release();
    return rename_error;
  }
  return std::move(written).error();
}

}  // namespace orvane::install_detail
