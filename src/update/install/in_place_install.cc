// SPDX-License-Identifier: MIT
// An AppImage (or an unpackaged build) replaces its own program file. The new
// file is written and flushed inside a staging directory from which a rename
// reaches the program's directory, and checked to be a program this machine
// can start; the old file keeps a name there (a hard link; an atomic exchange
// where links are refused; a flushed copy where the file system has neither,
// as exFAT and FAT have not); then one rename puts the new file at
// installed_path and the directory is flushed. installed_path is never
// without a whole program: a process killed at any point leaves the old file
// or the new one there, and a failure before the rename changes nothing. The
// staging directory is locked while the install runs; one left by a killed
// install is removed by the next sweep.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "base/log.h"
#include "update/install/install.h"
#include "update/install/install_internal.h"
#include "update/install/process.h"

namespace orvane::install_detail {
namespace {

constexpr std::string_view kBackupName = "current_app.AppImage";
// The new file is written under this name in the staging directory and only
// then renamed to installed_path.
constexpr std::string_view kNewName = "new_app.AppImage";

class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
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

// Runs the hook, if any, at the point before `next`; its errno-style code.
int at_step(const ReplaceStepHook& hook, ReplaceStep next) { return hook ? hook(next) : 0; }

// Creates the new file at `target`, never through an existing name.
UpdateResult<UniqueFd> create_new_file(const std::filesystem::path& target,
                                       const ReplaceStepHook& hook) {
  if (int error = at_step(hook, ReplaceStep::CreateNewFile); error != 0) return io_failure(error);
  int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return io_failure(errno);
  return UniqueFd(fd);
}

// Flushes and closes the new file: it must be on disk before a rename gives
// it the program's name, or a crash could leave an empty program there.
UpdateResult<std::monostate> flush_new_file(UniqueFd& fd, const ReplaceStepHook& hook) {
  int error = at_step(hook, ReplaceStep::SyncNewFile);
  if (error == 0 && ::fsync(fd.get()) != 0) error = errno;
  if (int close_error = fd.close(); error == 0) error = close_error;
  if (error != 0) return io_failure(error);
  return std::monostate{};
}

// Streams the current entry's data into a new file at `target` and gives it
// the entry's permission bits (without set-user-ID, set-group-ID and sticky)
// and modification time.
UpdateResult<std::monostate> write_entry(archive* reader, archive_entry* entry,
                                         const std::filesystem::path& target,
                                         const ReplaceStepHook& hook) {
  auto created = create_new_file(target, hook);
  if (!created) return std::move(created).error();
  UniqueFd& fd = *created;
  if (int error = at_step(hook, ReplaceStep::WriteNewFile); error != 0) return io_failure(error);

  std::int64_t end = 0;
  bool first_block = true;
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
    if (first_block) {
      first_block = false;
      if (int error = at_step(hook, ReplaceStep::WriteRest); error != 0) return io_failure(error);
    }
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
  return flush_new_file(fd, hook);
}

// Writes `bytes` as the new file at `target` with `mode`. In two parts, so
// that the point where only part of the file exists is a step boundary too.
UpdateResult<std::monostate> write_plain(std::span<const unsigned char> bytes,
                                         const std::filesystem::path& target, mode_t mode,
                                         const ReplaceStepHook& hook) {
  auto created = create_new_file(target, hook);
  if (!created) return std::move(created).error();
  UniqueFd& fd = *created;
  const std::size_t first = bytes.size() / 2;
  int error = at_step(hook, ReplaceStep::WriteNewFile);
  if (error == 0) error = write_all(fd.get(), bytes.data(), first);
  if (error == 0) error = at_step(hook, ReplaceStep::WriteRest);
  if (error == 0) error = write_all(fd.get(), bytes.data() + first, bytes.size() - first);
  if (error == 0 && ::fchmod(fd.get(), mode) != 0) error = errno;
  if (error != 0) return io_failure(error);
  return flush_new_file(fd, hook);
}

enum class Extracted { Written, NoEntry };

// Reads `package` as a gzip'd tar archive and writes its first regular file
// entry named "*.AppImage" to `target`. Unreadable entries, entries without a
// readable path and entries that are not regular files (links, directories)
// are passed over; a stream that breaks before such an entry ends the search.
UpdateResult<Extracted> extract_appimage(std::span<const unsigned char> package,
                                         const std::filesystem::path& target,
                                         const ReplaceStepHook& hook) {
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
    auto written = write_entry(a, entry, target, hook);
    if (!written) return std::move(written).error();
    return Extracted::Written;
  }
  return Extracted::NoEntry;
}

// Makes the staging directory in the first temporary location from which a
// rename reaches `installed`. The test is a real rename of a name that does
// not exist onto it: the kernel refuses a move between mounts (EXDEV) before
// it looks the name up (ENOENT), so nothing moves, and a bind mount of the
// same file system, whose device number is the same, is found out too.
UpdateResult<StagingDir> staging_reaching(const InstallEnvironment& env,
                                          const std::filesystem::path& installed) {
  for (const auto& location : temporary_locations(env)) {
    auto staging = StagingDir::create(location, kAppImageStagingPrefix);
    if (!staging) return std::move(staging).error();
    const std::filesystem::path absent = staging->path() / kNewName;
    int error = ::rename(absent.c_str(), installed.c_str()) == 0 ? 0 : errno;
    if (error == ENOENT) return staging;
    if (error != EXDEV) return io_failure(error == 0 ? EEXIST : error);
    // Another mount: a rename from there would fail, and a copy would not be
    // atomic. The directory is removed as `staging` goes.
  }
  return UpdateError::make(UpdateErrorKind::NoSameDeviceLocation,
                           "temp directory is not on the same mount point as the AppImage");
}

// Writes the new program file at `target` inside the staging directory and
// flushes it.
UpdateResult<std::monostate> write_replacement(std::span<const unsigned char> package,
                                               const std::filesystem::path& target,
                                               mode_t previous_mode, const ReplaceStepHook& hook) {
  if (is_gzip_stream(package)) {
    log::debug(kUpdaterLogTarget, "extracting AppImage");
    auto extracted = extract_appimage(package, target, hook);
    if (!extracted) return std::move(extracted).error();
    if (*extracted == Extracted::NoEntry) {
      return UpdateError::make(UpdateErrorKind::NoAppImageInArchive,
                               "binary for the current target not found in the archive");
    }
    return std::monostate{};
  }
  log::debug(kUpdaterLogTarget, "rewriting AppImage");
  return write_plain(package, target, previous_mode, hook);
}

// Copies the file `from` to the new file `to` with `mode` and flushes it.
// errno-style code, 0 on success; a partial copy is left for the staging
// clean-up.
int copy_file(const std::filesystem::path& from, const std::filesystem::path& to, mode_t mode) {
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (in.get() < 0) return errno;
  UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.get() < 0) return errno;
  std::vector<char> buffer(1 << 20);
  for (;;) {
    ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) break;
    if (int error = write_all(out.get(), buffer.data(), static_cast<std::size_t>(got));
        error != 0) {
      return error;
    }
  }
  if (::fchmod(out.get(), mode) != 0) return errno;
  if (::fsync(out.get()) != 0) return errno;
  return out.close();
}

void log_backup_way(std::string_view way) {
  log::debug(kUpdaterLogTarget, "previous program kept by " + std::string(way));
}

// Puts the flushed new file `replacement` at `installed` in one atomic step,
// while the old file keeps a name in the staging directory. Returns that
// name. The old file first gets the backup name as a hard link, then the new
// file is renamed over installed_path. Some file systems refuse hard links
// (a file of another owner under protected_hardlinks); there the two names
// are exchanged instead and the old file is then renamed to the backup name.
// Where neither exists (exFAT, FAT, several FUSE and network file systems)
// the backup is a flushed copy, and the rename over installed_path is the
// one step that changes it. A failure leaves installed_path as it was. The
// way taken goes to a debug record.
UpdateResult<std::filesystem::path> swap_in(const std::filesystem::path& replacement,
                                            const std::filesystem::path& installed,
                                            const std::filesystem::path& backup,
                                            mode_t previous_mode, const ReplaceStepHook& hook) {
  auto rename_over = [&]() -> UpdateResult<std::filesystem::path> {
    int error = at_step(hook, ReplaceStep::Replace);
    if (error == 0 && ::rename(replacement.c_str(), installed.c_str()) != 0) error = errno;
    if (error != 0) return io_failure(error);
    return backup;
  };

  int link_error = at_step(hook, ReplaceStep::LinkBackup);
  if (link_error == 0 && ::link(installed.c_str(), backup.c_str()) != 0) link_error = errno;
  if (link_error == 0) {
    log_backup_way("hard link");
    return rename_over();
  }

  int error = at_step(hook, ReplaceStep::ExchangeFiles);
  if (error == 0 && ::renameat2(AT_FDCWD, replacement.c_str(), AT_FDCWD, installed.c_str(),
                                RENAME_EXCHANGE) != 0) {
    error = errno;
  }
  if (error == 0) {
    log_backup_way("exchange");
    error = at_step(hook, ReplaceStep::NameBackup);
    if (error == 0 && ::rename(replacement.c_str(), backup.c_str()) != 0) error = errno;
    if (error != 0) return replacement;  // the old file keeps the staging name
    return backup;
  }

  error = at_step(hook, ReplaceStep::CopyBackup);
  if (error == 0) error = copy_file(installed, backup, previous_mode);
  if (error != 0) return io_failure(error);
  log_backup_way("copy");
  return rename_over();
}

// Opens the flushed new file again and checks that it can start here.
UpdateResult<std::monostate> check_replacement(const std::filesystem::path& replacement) {
  UniqueFd fd(::open(replacement.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return io_failure(errno);
  return check_runnable_program(fd.get());
}

// Flushes the directory holding `file`, so that a rename there survives a
// crash. errno-style code, 0 on success.
int sync_parent_directory(const std::filesystem::path& file) {
  std::filesystem::path parent = file.parent_path();
  if (parent.empty()) parent = ".";
  UniqueFd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return errno;
  int error = ::fsync(dir.get()) == 0 ? 0 : errno;
  if (int close_error = dir.close(); error == 0) error = close_error;
  return error;
}

}  // namespace

UpdateResult<std::monostate> replace_in_place(std::span<const unsigned char> package,
                                              const InstallEnvironment& env,
                                              const ReplaceStepHook& hook) {
  // The file itself is replaced; a symbolic link to it stays and names the
  // new version. Its own directory is the last staging location.
  std::error_code resolve_error;
  InstallEnvironment resolved = env;
  resolved.installed_path = std::filesystem::canonical(env.installed_path, resolve_error);
  if (resolve_error) return io_failure(resolve_error.value());
  const std::filesystem::path& installed = resolved.installed_path;
  struct stat installed_info;
  if (::stat(installed.c_str(), &installed_info) != 0) return io_failure(errno);

  if (int error = at_step(hook, ReplaceStep::MakeStaging); error != 0) return io_failure(error);
  auto staging = staging_reaching(resolved, installed);
  if (!staging) return std::move(staging).error();
  if (::chmod(staging->path().c_str(), 0700) != 0) return io_failure(errno);
  const mode_t previous_mode = installed_info.st_mode & 07777;

  // Until swap_in succeeds installed_path is untouched, and a failure only
  // leaves the staging directory to remove.
  const std::filesystem::path replacement = staging->path() / kNewName;
  auto written = write_replacement(package, replacement, previous_mode, hook);
  if (!written) return std::move(written).error();
  auto runnable = check_replacement(replacement);
  if (!runnable) return std::move(runnable).error();
  auto old_file =
      swap_in(replacement, installed, staging->path() / kBackupName, previous_mode, hook);
  if (!old_file) return std::move(old_file).error();

  int error = at_step(hook, ReplaceStep::SyncDirectory);
  if (error == 0) error = sync_parent_directory(installed);
  if (error != 0) {
    // The new name may not survive a crash: report the failure and put the
    // previous version back, with the same kind of atomic rename.
    if (::rename(old_file->c_str(), installed.c_str()) != 0) {
      UpdateError rename_error = io_failure(errno);
      // installed_path still holds the whole new program; the backup is
      // kept all the same, and said where.
      std::string message = "could not put the previous program file back; it is kept at ";
      message.append(quote_for_log(*old_file));
      log::error(kUpdaterLogTarget, message);
      staging->release();
      return rename_error;
    }
    (void)sync_parent_directory(installed);
    return io_failure(error);
  }
  at_step(hook, ReplaceStep::RemoveStaging);
  staging->remove();  // the previous version's file goes with it
  at_step(hook, ReplaceStep::Finished);
  return std::monostate{};
}

}  // namespace orvane::install_detail
