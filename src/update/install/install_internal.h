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

// A directory made by mkdtemp (owner-only), removed with its contents on
// destruction unless released.
class StagingDir {
 public:
  // Creates "<location>/<prefix>XXXXXX". IoFailure on failure.
  static UpdateResult<StagingDir> create(const std::filesystem::path& location,
                                         std::string_view prefix);

  StagingDir(StagingDir&& other) noexcept;
  StagingDir& operator=(StagingDir&&) = delete;
  StagingDir(const StagingDir&) = delete;
  ~StagingDir();

  const std::filesystem::path& path() const { return path_; }
  // Keeps the directory on disk (it holds the only copy of something).
  void release() { path_.clear(); }
  // Removes the directory with its contents now, as destruction would.
  void remove();

 private:
  explicit StagingDir(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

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

// The password prompt's text: "Orvane Network needs your password to
// install version <version>" ("... to install an update" without one).
std::string password_prompt_text(std::string_view offered_version);

// The points between the steps of an in-place replacement, each named after
// the step that comes next. The comment says what is on disk at that point.
enum class ReplaceStep {
  MakeStaging,    // nothing yet
  CreateNewFile,  // the owner-only staging directory
  WriteNewFile,   // an empty new file in it
  WriteRest,      // part of the new file's bytes
  SyncNewFile,    // all of its bytes, its mode and time, maybe not on disk yet
  LinkBackup,     // the new file, flushed and closed
  Replace,        // the backup name links the old file
  ExchangeFiles,  // (the link was refused) as at LinkBackup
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

// AppImage/Unknown: replaces env.installed_path. The new file is written and
// flushed in a staging directory on the same device, the old one keeps a name
// there, and one rename (or exchange) puts the new file at installed_path, so
// that name always holds one whole program. On a failure the old file is at
// installed_path. Thread: a worker.
UpdateResult<std::monostate> replace_in_place(std::span<const unsigned char> package,
                                              const InstallEnvironment& env,
                                              const ReplaceStepHook& hook = {});

}  // namespace orvane::install_detail
