// SPDX-License-Identifier: MIT
// Installation, the last step of an update: what kind of package the running
// copy is, the in-place replacement of the program file (staging beside it,
// one atomic rename), the package manager route (a sealed copy of the
// verified bytes, the privilege prompt and its password) and the child
// processes they start.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "update/install/package_kind.h"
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
//   seals them in an anonymous memory file named "package.deb"/"package.rpm"
//   (IoFailure when that fails) and runs privileged_install with "dpkg" "-i"
//   or "rpm" "-U" on its /proc/<pid>/fd/<n> path: root reads exactly the
//   verified bytes, whatever another process of the user does meanwhile.
// - AppImage/Unknown: replaces env.installed_path in place (a gzip'd tar
//   archive contributes its first regular "*.AppImage" entry, other bytes are
//   the new file). installed_path names a whole program at every moment, the
//   previous one or the new one, even when the process is killed midway (a
//   killed install leaves its staging directory behind for the next
//   sweep_stale_staging); on any failure the previous file is at
//   installed_path. New bytes that are not a program this machine can start
//   fail with InvalidPackage and change nothing.
// A raised `cancel` (may be null) stops a Deb/Rpm install while the
// privilege prompt still asks (the prompt is killed, the sealed copy
// released, IoFailure); an in-place replacement is not cancellable and always
// runs to its end.
// Blocks while external programs run. Thread: a worker, never the main one.
UpdateResult<std::monostate> install_update(std::span<const unsigned char> package,
                                            PackageKind kind, const InstallEnvironment& env,
                                            const CancelToken* cancel = nullptr);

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

// Runs `command argument staged` with administrator rights: "pkexec"; then a
// password from "zenity" or "kdialog" checked by "sudo" "-S" "-v" on a pipe
// (the password stays in memory, wiped after use), and on success
// "sudo" "-n" `command argument staged` with standard input on /dev/null, so
// the password never reaches the command; then plain "sudo". Programs are
// found on PATH and get separate argv elements, never a shell. IoFailure when
// a sudo run cannot be started, PackageInstallFailed when every way ended
// unsuccessfully. A raised `cancel` (may be null) kills the running prompt
// and tries no further way (IoFailure). Used by install_update; thread: a
// worker.
UpdateResult<std::monostate> privileged_install(const std::string& command,
                                                const std::string& argument,
                                                const std::filesystem::path& staged,
                                                const CancelToken* cancel = nullptr);

}  // namespace orvane
