// SPDX-License-Identifier: MIT
#pragma once

#include <filesystem>
#include <span>
#include <string>

#include "update/package_kind.h"
#include "update/update_error.h"

namespace orvane {

// Where the program file lives and where staging may happen. Read from the
// environment once by InstallEnvironment::from_process().
struct InstallEnvironment {
  std::filesystem::path installed_path;  // the file an in-place update replaces
  std::filesystem::path temp_dir;        // TMPDIR or /tmp
  std::optional<std::filesystem::path> cache_dir;  // XDG cache dir, if known
};

// Installs verified package bytes by `kind`: Deb/Rpm through the package
// manager (privileged_install), AppImage/Unknown by in-place replacement with
// rollback. Blocks while external programs run. Thread: a worker.
UpdateResult<std::monostate> install_update(std::span<const unsigned char> package,
                                            PackageKind kind, const InstallEnvironment& env);

// Runs `command argument staged` with administrator rights: pkexec, then a
// password from zenity or kdialog fed to sudo -S, then plain sudo.
UpdateResult<std::monostate> privileged_install(const std::string& command,
                                                const std::string& argument,
                                                const std::filesystem::path& staged);

}  // namespace orvane
