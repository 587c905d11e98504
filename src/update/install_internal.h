// SPDX-License-Identifier: MIT
// Pieces shared by the installer's source files; not for other units.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "update/install.h"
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

// Deb/Rpm: stage the bytes and run privileged_install.
struct PackageCommand {
  std::string program;    // "dpkg" or "rpm"
  std::string argument;   // "-i" or "-U"
  std::string extension;  // "deb" or "rpm"
  std::string_view staging_prefix;
};
UpdateResult<std::monostate> install_with_package_manager(std::span<const unsigned char> package,
                                                          const PackageCommand& command,
                                                          const InstallEnvironment& env,
                                                          const CancelToken* cancel);

// AppImage/Unknown: replace env.installed_path with rollback.
UpdateResult<std::monostate> replace_in_place(std::span<const unsigned char> package,
                                              const InstallEnvironment& env);

}  // namespace orvane::install_detail
