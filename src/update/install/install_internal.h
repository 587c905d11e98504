// SPDX-License-Identifier: MIT
// Pieces shared by the installer's source files; not for other units.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "update/install/install.h"
#include "update/update_error.h"

namespace orvane::install_detail {

// Content tests on downloaded bytes.
bool is_debian_package(std::span<const unsigned char> bytes);
bool is_rpm_package(std::span<const unsigned char> bytes);
bool is_gzip_stream(std::span<const unsigned char> bytes);

// The path in double quotes with backslash escapes for quotes, backslashes,
// control characters (\n, \t, \r, \0, \u{..}) and bytes that are not UTF-8
// (\xNN), as the installer's debug records show it.
std::string quote_for_log(const std::filesystem::path& path);

// The temporary locations in the order they are tried: the temp dir, the
// cache dir, the directory of installed_path. A location that is unknown or
// not an existing directory is left out.
std::vector<std::filesystem::path> temporary_locations(const InstallEnvironment& env);

// The staging directories' name prefixes, one per purpose. A sweep removes
// only directories whose names are one of these followed by six mkdtemp
// characters.
inline constexpr std::string_view kAppImageStagingPrefix = "orvane-appimage-";
inline constexpr std::string_view kStagingPrefixes[] = {kAppImageStagingPrefix};
// The file inside every staging directory that its install keeps locked
// (flock) for as long as it runs. It appears under this name already
// locked, so a directory with the name and no lock held is abandoned.
inline constexpr std::string_view kStagingLockName = "staging.lock";

// A directory made by mkdtemp (owner-only) holding the locked lock file,
// removed with its contents on destruction unless released.
class StagingDir {
 public:
  // Creates "<location>/<prefix>XXXXXX" and its locked lock file. IoFailure
  // on failure (nothing is left behind then).
  static UpdateResult<StagingDir> create(const std::filesystem::path& location,
                                         std::string_view prefix);

  StagingDir(StagingDir&& other) noexcept;
  StagingDir& operator=(StagingDir&&) = delete;
  StagingDir(const StagingDir&) = delete;
  ~StagingDir();

  const std::filesystem::path& path() const { return path_; }
  // Keeps the directory on disk (it holds the only copy of something): its
  // lock file goes, so that no sweep ever removes it.
  void release();
  // Removes the directory with its contents now, as destruction would.
  void remove();

 private:
  StagingDir(std::filesystem::path path, int lock_fd)
      : path_(std::move(path)), lock_fd_(lock_fd) {}
  void unlock();
  std::filesystem::path path_;
  int lock_fd_ = -1;
};

// Removes the abandoned staging directories in `location`: named with one
// of kStagingPrefixes, a real directory of this user, holding a regular
// lock file of this user that no live install holds. Anything else is left
// alone. Writes a debug record per directory removed; returns how many.
// Thread: any; blocks on the file system only.
std::size_t sweep_staging_location(const std::filesystem::path& location);

// Creates `path` as a new file (never through an existing name or symbolic
// link), writes all of `bytes`, gives it `mode` and closes it; with
// Durability::Flushed it is on disk before this returns. IoFailure on any
// failure; a partly written file is left for the caller's staging clean-up.
enum class Durability { Unflushed, Flushed };
UpdateResult<std::monostate> write_new_file(const std::filesystem::path& path,
                                            std::span<const unsigned char> bytes, mode_t mode,
                                            Durability durability);

// Writes all of `bytes` to `fd` at its current offset. errno-style code, 0 on
// success.
int write_all(int fd, const void* bytes, std::size_t size);

// Deb/Rpm: checks the bytes are a package of `kind`, seals them in a memory
// file, settles a Debian package's dependencies and runs privileged_install
// on it with `programs`. What install_update does for these kinds.
UpdateResult<std::monostate> install_with_package_manager(std::span<const unsigned char> package,
                                                          PackageKind kind,
                                                          const SystemPrograms& programs,
                                                          std::string_view offered_version,
                                                          const CancelToken* cancel);

// The same for a package already sealed in a memory file: instead of a
// copy, root reads that file, once check_sealed_package proves it holds
// exactly `package.bytes` (IoFailure otherwise, before anything runs).
UpdateResult<std::monostate> install_with_package_manager(const SealedPackage& package,
                                                          PackageKind kind,
                                                          const SystemPrograms& programs,
                                                          std::string_view offered_version,
                                                          const CancelToken* cancel);

// The password prompt's text: "Orvane Network needs your password to
// install version <version>" ("... to install an update" without one).
std::string password_prompt_text(std::string_view offered_version);

// The points between the steps of an in-place replacement, each named after
// the step that comes next. The comment says what is on disk at that point.
enum class ReplaceStep {
  MakeStaging,    // nothing yet
  CreateNewFile,  // the owner-only staging directory with its locked lock file
  WriteNewFile,   // an empty new file in it
  WriteRest,      // part of the new file's bytes
  SyncNewFile,    // all of its bytes, its mode and time, maybe not on disk yet
  LinkBackup,     // the new file, flushed, closed and found able to start here
  Replace,        // the backup name links the old file, or holds a flushed
                  // copy of it
  ExchangeFiles,  // (the link was refused) as at LinkBackup
  CopyBackup,     // (the exchange was refused too) as at LinkBackup
  NameBackup,     // (exchanged) installed_path names the new file, the new
                  // file's staging name the old one
  SyncDirectory,  // installed_path names the new file, the backup the old one
  RemoveStaging,  // that rename is on disk
  Finished,       // the staging directory is gone
};

// Called at each point with the step that comes next. A nonzero errno-style
// value makes that step fail as if its system call had returned the code
// (ignored at RemoveStaging and Finished, which cannot fail). Lets a test stop
// the process or inject a fault between any two steps.
using ReplaceStepHook = std::function<int(ReplaceStep)>;

// AppImage/Unknown: replaces the file that env.installed_path names (a
// symbolic link is followed, so the link stays and its file is updated). The
// new file is written and flushed in a staging directory from which a rename
// reaches that file's directory, checked to be a program this machine can
// start (InvalidPackage otherwise), the old one keeps a name or a copy there,
// and one rename (or exchange) puts the new file in place, so that name
// always holds one whole program. On a failure the old file is in place.
// Thread: a worker.
UpdateResult<std::monostate> replace_in_place(std::span<const unsigned char> package,
                                              const InstallEnvironment& env,
                                              const ReplaceStepHook& hook = {});

// Checks that the file open at `fd` is a program that this machine can
// start: an ELF executable or shared object (ET_EXEC, ET_DYN) of this build's
// class, byte order and machine, whose headers and loaded segments all lie
// within the file. InvalidPackage saying why otherwise, IoFailure when it
// cannot be read. Reads only the headers. Thread: any.
UpdateResult<std::monostate> check_runnable_program(int fd);

}  // namespace orvane::install_detail
