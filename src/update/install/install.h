// SPDX-License-Identifier: MIT
// Installation, the last step of an update: what kind of package the running
// copy is, the in-place replacement of the program file (staging beside it,
// one atomic rename), the package manager route (the verified bytes in a
// sealed memory file, the privilege prompt and its password) and the child
// processes they start.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "update/install/package_kind.h"
#include "update/install/sealed_package.h"
#include "update/update_error.h"
#include "update/updater_log.h"

namespace orvane {

class CancelToken;

// Where the program file lives and where staging may happen.
struct InstallEnvironment {
  std::filesystem::path installed_path;  // the file an in-place update replaces
  std::filesystem::path temp_dir;        // TMPDIR or /tmp
  std::optional<std::filesystem::path> cache_dir;  // XDG cache dir, if known

  // Reads APPIMAGE, APPDIR, TMPDIR, XDG_CACHE_HOME, HOME and the running
  // executable's resolved path (/proc/self/exe). Writes the warning record
  // when APPDIR or APPIMAGE is set for an executable that does not run from
  // an AppImage mount. IoFailure when APPIMAGE is unset and the executable's
  // path cannot be read. The update flow calls this once, when it sets up the
  // updater, and keeps the value (restart relaunches the same installed_path).
  // Thread: any (reads the environment).
  static UpdateResult<InstallEnvironment> from_process();
};

// The installed_path rule, apart from the process: APPIMAGE's value when it
// was set, else `executable`. Writes the warning record when APPIMAGE or
// APPDIR is set and `executable` does not begin with "<temp_dir>/.mount_".
// Pure apart from the record; thread: any.
std::filesystem::path choose_installed_path(const std::optional<std::string>& appimage,
                                            bool appdir_set,
                                            const std::filesystem::path& executable,
                                            const std::filesystem::path& temp_dir);

// Installs verified package bytes by `kind`:
// - Deb/Rpm: checks the bytes are such a package (InvalidPackage otherwise),
//   seals them in an anonymous memory file compared with the verified bytes
//   (IoFailure when that fails), settles a Debian package's dependencies
//   before anything runs with administrator rights (PackageInstallFailed
//   when one is not installed), and runs privileged_install with
//   "/usr/bin/dpkg" "-i" or "/usr/bin/rpm" "-U" on "/dev/stdin", the sealed
//   file being the command's standard input: root reads exactly the verified
//   bytes, whatever another process of the user does, even once this
//   process is gone. `offered_version` names the version in the password
//   prompt; empty, the prompt speaks of "an update".
// - AppImage/Unknown: replaces env.installed_path in place (a gzip'd tar
//   archive contributes its first regular "*.AppImage" entry, other bytes are
//   the new file). installed_path names a whole program at every moment, the
//   previous one or the new one, even when the process is killed midway (a
//   killed install leaves its staging directory behind for the next
//   sweep_stale_staging); on any failure the previous file is at
//   installed_path. New bytes that are not a program this machine can start
//   fail with InvalidPackage and change nothing.
// A raised `cancel` (may be null) stops a Deb/Rpm install while nothing runs
// with administrator rights yet (the dependency check, pkexec's prompt, the
// password prompt are killed; IoFailure); a command that may run as root is
// never signalled and always waited for. An in-place replacement is not
// cancellable and always runs to its end.
// Blocks while external programs run. Thread: a worker, never the main one.
UpdateResult<std::monostate> install_update(std::span<const unsigned char> package,
                                            PackageKind kind, const InstallEnvironment& env,
                                            const CancelToken* cancel = nullptr,
                                            std::string_view offered_version = {});

// The same, for a package its receiver already sealed in a memory file.
// Deb/Rpm hand that file itself to the package manager instead of a sealed
// copy, once check_sealed_package proves it holds exactly `package.bytes`
// (IoFailure before anything runs otherwise), so the package is held once.
// AppImage/Unknown install `package.bytes` as above.
UpdateResult<std::monostate> install_update(const SealedPackage& package, PackageKind kind,
                                            const InstallEnvironment& env,
                                            const CancelToken* cancel = nullptr,
                                            std::string_view offered_version = {});

// Removes the staging directories that interrupted installs of this user
// left behind, in every temporary location of `env` (the temp dir, the cache
// dir, the program's own directory): only directories named as the
// installer names them, owned by this user, holding the installer's lock
// file, which no live install holds. Everything else, another user's
// directory or one without the lock file included, is left alone. Writes a
// debug record per directory removed and returns how many. The update task
// runs it when it sets up, and an in-place install when it ends.
// Thread: a worker (it blocks on the file system).
std::size_t sweep_stale_staging(const InstallEnvironment& env);

// The programs the package manager route starts, by absolute path: only
// programs in the system's own directories, never found on the user's PATH.
struct SystemPrograms {
  std::string pkexec = "/usr/bin/pkexec";
  std::string sudo = "/usr/bin/sudo";
  std::string zenity = "/usr/bin/zenity";
  std::string kdialog = "/usr/bin/kdialog";
  std::string dpkg = "/usr/bin/dpkg";
  std::string dpkg_deb = "/usr/bin/dpkg-deb";
  std::string apt_get = "/usr/bin/apt-get";
  std::string rpm = "/usr/bin/rpm";
};

// Runs `command` (absolute program path first; it reads the package from
// "/dev/stdin") with administrator rights, the sealed package descriptor
// `package_fd` on its standard input, in this order:
// 1. "pkexec" `command`. Only a refused or unavailable authorisation (exit
//    126 or 127, or no pkexec) goes on; any other end is the result.
// 2. A password from "zenity" or "kdialog", whose text says who asks and
//    why. None: go to 4.
// 3. "sudo" "-p" <marker> "--" `command` on a pseudo-terminal of ours: the
//    password is typed there when, and only when, sudo asks for it, once (a
//    second request is a wrong password, answered with an end of input). The
//    password never reaches the command's standard input, arguments,
//    environment or any record. Its end is the result.
// 4. Plain "sudo" "--" `command`, which asks on the program's terminal if
//    there is one. Its end is the result.
// Success writes "installed \"/dev/stdin\" with pkexec|GUI sudo|sudo".
// PackageInstallFailed when the way that ran ended unsuccessfully, IoFailure
// when sudo cannot be started. A raised `cancel` (may be null) kills a
// running prompt and tries no further way (IoFailure); a sudo is never
// signalled. Used by install_update; thread: a worker.
UpdateResult<std::monostate> privileged_install(const std::vector<std::string>& command,
                                                int package_fd, std::string_view offered_version,
                                                const SystemPrograms& programs = {},
                                                const CancelToken* cancel = nullptr);

}  // namespace orvane
