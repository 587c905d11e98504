// SPDX-License-Identifier: MIT
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

#include "base/log.h"
#include "update/install/install.h"
#include "update/install/process.h"

namespace orvane {
namespace {

std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::filesystem::path> home_dir() {
  if (auto home = env_value("HOME"); home && !home->empty()) return std::filesystem::path(*home);
  // No HOME: the password database entry of the real user.
  long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
  passwd entry;
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
    return std::nullopt;
  }
  return std::filesystem::path(found->pw_dir);
}

// The XDG cache directory: XDG_CACHE_HOME when it is absolute, else
// ~/.cache.
std::optional<std::filesystem::path> xdg_cache_dir() {
  if (auto xdg = env_value("XDG_CACHE_HOME")) {
    std::filesystem::path path(*xdg);
    if (path.is_absolute()) return path;
  }
  if (auto home = home_dir()) return *home / ".cache";
  return std::nullopt;
}

}  // namespace

std::filesystem::path choose_installed_path(const std::optional<std::string>& appimage,
                                            bool appdir_set,
                                            const std::filesystem::path& executable,
                                            const std::filesystem::path& temp_dir) {
  if (appimage || appdir_set) {
    // The AppImage runtime mounts the image under "<temp>/.mount_XXXXXX" and
    // runs the program from there.
    std::string mount_prefix = (temp_dir / ".mount_").string();
    if (executable.empty() || !executable.string().starts_with(mount_prefix)) {
      log::warning(kUpdaterLogTarget,
                   "`APPDIR` or `APPIMAGE` environment variable found but this application was "
                   "not detected as an AppImage; this might be a security issue.");
    }
  }
  if (appimage) return std::filesystem::path(*appimage);
  return executable;
}

UpdateResult<InstallEnvironment> InstallEnvironment::from_process() {
  InstallEnvironment env;
  // An empty TMPDIR names no directory; it counts as unset.
  auto tmpdir = env_value("TMPDIR");
  env.temp_dir = tmpdir && !tmpdir->empty() ? std::filesystem::path(*tmpdir) : "/tmp";
  env.cache_dir = xdg_cache_dir();

  std::optional<std::string> appimage = env_value("APPIMAGE");
  bool appdir_set = env_value("APPDIR").has_value();
  // The kernel's link is the absolute path with every symbolic link
  // resolved.
  std::error_code error;
  std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error && !appimage) return io_failure(error.value());
  if (error) executable.clear();
  env.installed_path = choose_installed_path(appimage, appdir_set, executable, env.temp_dir);
  return env;
}

}  // namespace orvane
