// SPDX-License-Identifier: MIT
#include "shell/web_data_dir.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace orvane {
namespace {

std::optional<std::filesystem::path> home_dir() {
  const char* home = std::getenv("HOME");
  // Only an absolute HOME is used; a relative or empty value falls through to the password
  // database entry for the real user id.
  if (home != nullptr && home[0] == '/') return std::filesystem::path(home);
  struct passwd* entry = getpwuid(getuid());
  if (entry != nullptr && entry->pw_dir != nullptr && entry->pw_dir[0] == '/') {
    return std::filesystem::path(entry->pw_dir);
  }
  return std::nullopt;
}

ShellError io_error(const std::filesystem::path& path, int error) {
  return ShellError{ShellErrorKind::Io, "failed to create the web data directory " +
                                            path.string() + ": " + std::strerror(error)};
}

}  // namespace

std::optional<std::filesystem::path> local_data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // XDG_DATA_HOME counts only when absolute; otherwise the result is built from home, e.g.
  // HOME=/home/u gives /home/u/.local/share.
  if (xdg != nullptr && xdg[0] == '/') return std::filesystem::path(xdg);
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / ".local" / "share";
}

ShellResult<std::filesystem::path> prepare_web_data_dir(const std::filesystem::path& base,
                                                        std::string_view identifier) {
  std::filesystem::path dir = base / std::string(identifier);
  struct stat info {};
  // Any existing entry at the path returns at once, with its mode left as it is.
  if (stat(dir.c_str(), &info) == 0) return dir;
  // Parents first, with the default permissions; then the directory itself.
  std::filesystem::path partial;
  // Iterating a path yields its root and then each component, so for base /a/b the loop makes /,
  // /a and /a/b in turn; EEXIST at each step is accepted, and the mode 0777 is narrowed by the
  // umask.
  for (const auto& part : base) {
    partial /= part;
    if (mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST) return io_error(partial, errno);
  }
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return io_error(dir, errno);
  // The stat confirms what is there, since EEXIST also covers a file or a directory made
  // meanwhile; a non-directory ends in an ENOTDIR error.
  if (stat(dir.c_str(), &info) != 0) return io_error(dir, errno);
  if (!S_ISDIR(info.st_mode)) return io_error(dir, ENOTDIR);
  return dir;
}

}  // namespace orvane
