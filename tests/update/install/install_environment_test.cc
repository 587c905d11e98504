// SPDX-License-Identifier: MIT
// installed_path and the install environment read from the process. The
// tests set environment variables, so they live in an executable of their
// own.
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "update/install/install.h"
#include "update/install/install_test_util.h"

namespace orvane {
namespace {

using testing::CapturingSink;

// This is the exact text the sink must record at Warning level. It is compared as a whole string,
// so any change to the message must be made here too.
constexpr const char* kWarning =
    "`APPDIR` or `APPIMAGE` environment variable found but this application was not detected "
    "as an AppImage; this might be a security issue.";

// appimage is the APPIMAGE value, or nullopt when unset. appdir says whether APPDIR is set.
// executable is the running binary's path. warning says whether kWarning must be logged.
struct ChooseCase {
  const char* name;
  std::optional<std::string> appimage;
  bool appdir;
  const char* executable;
  const char* temp_dir;
  const char* expected;
  bool warning;
};

// APPIMAGE, when set, is the result whether or not the binary runs from a mount; otherwise the
// executable is. Being mounted means the executable lies under a ".mount_" entry directly inside
// temp_dir. "/run/t/" still matches, but "/tmpx" does not match "/tmp" and ".mounted" is not
// ".mount_". APPIMAGE or APPDIR without that mount, including an empty executable, logs the
// warning once.
TEST(InstalledPathTest, AppImageVariableWinsAndMountIsChecked) {
  const ChooseCase cases[] = {
      {"plain install", std::nullopt, false, "/opt/orvane/orvane", "/tmp", "/opt/orvane/orvane",
       false},
      {"AppImage from its mount", "/home/u/Orvane.AppImage", true,
       "/tmp/.mount_Orvane1a2b3c/usr/bin/orvane", "/tmp", "/home/u/Orvane.AppImage", false},
      {"APPIMAGE without the mount", "/home/u/Orvane.AppImage", false, "/usr/bin/orvane", "/tmp",
       "/home/u/Orvane.AppImage", true},
      {"APPDIR only, not mounted", std::nullopt, true, "/usr/bin/orvane", "/tmp",
       "/usr/bin/orvane", true},
      {"APPDIR only, mounted", std::nullopt, true, "/tmp/.mount_x/usr/bin/orvane", "/tmp",
       "/tmp/.mount_x/usr/bin/orvane", false},
      {"mount under another temp dir", "/a/O.AppImage", false, "/tmp/.mount_x/orvane",
       "/var/tmp", "/a/O.AppImage", true},
      {"temp dir given with a slash", "/a/O.AppImage", false, "/run/t/.mount_x/orvane",
       "/run/t/", "/a/O.AppImage", false},
      {"name merely starting like the mount", "/a/O.AppImage", false, "/tmp/.mounted/orvane",
       "/tmp", "/a/O.AppImage", true},
      {"look-alike temp dir", "/a/O.AppImage", false, "/tmpx/.mount_x/orvane", "/tmp",
       "/a/O.AppImage", true},
      {"executable unknown", "/a/O.AppImage", false, "", "/tmp", "/a/O.AppImage", true},
  };
  for (const ChooseCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The sink is built inside the loop, so each case's warnings are checked on their own.
    CapturingSink sink;
    auto path = choose_installed_path(c.appimage, c.appdir, c.executable, c.temp_dir);
    EXPECT_EQ(path, c.expected);
    std::vector<std::string> expected_warnings;
    if (c.warning) expected_warnings.push_back(kWarning);
    EXPECT_EQ(sink.messages(log::Level::Warning), expected_warnings);
  }
}

// Saves and restores the variables that from_process() reads.
class InstallEnvironmentTest : public ::testing::Test {
 protected:
  // saved_[i] holds the value of kNames[i] from before the test, or nullopt when it was unset.
  static constexpr const char* kNames[] = {"APPIMAGE", "APPDIR", "TMPDIR", "XDG_CACHE_HOME",
                                           "HOME"};
  void SetUp() override {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      saved_.push_back(value != nullptr ? std::optional<std::string>(value) : std::nullopt);
    }
    // Only the AppImage variables are cleared here. TMPDIR, XDG_CACHE_HOME and HOME keep the
    // process's values until a test sets them.
    unsetenv("APPIMAGE");
    unsetenv("APPDIR");
  }
  // Variables that were unset before the test are unset again rather than left with test values,
  // so later tests in this executable see the original environment.
  void TearDown() override {
    for (std::size_t i = 0; i < saved_.size(); ++i) {
      if (saved_[i]) {
        setenv(kNames[i], saved_[i]->c_str(), 1);
      } else {
        unsetenv(kNames[i]);
      }
    }
  }

  std::vector<std::optional<std::string>> saved_;
};

// With no AppImage variables set, the path is the canonical /proc/self/exe, and nothing is logged
// at any level.
TEST_F(InstallEnvironmentTest, InstalledPathIsTheResolvedExecutable) {
  CapturingSink sink;
  auto env = InstallEnvironment::from_process();
  ASSERT_TRUE(env.ok()) << env.error().to_string();
  EXPECT_TRUE(env->installed_path.is_absolute());
  EXPECT_EQ(env->installed_path, std::filesystem::canonical("/proc/self/exe"));
  EXPECT_TRUE(sink.entries().empty());
}

// The test binary does not run from a ".mount_" directory, so APPIMAGE is taken verbatim and the
// warning is logged once.
TEST_F(InstallEnvironmentTest, AppImageVariableOutsideAMountIsUsedWithAWarning) {
  setenv("APPIMAGE", "/home/u/Orvane.AppImage", 1);
  CapturingSink sink;
  auto env = InstallEnvironment::from_process();
  ASSERT_TRUE(env.ok()) << env.error().to_string();
  EXPECT_EQ(env->installed_path, "/home/u/Orvane.AppImage");
  EXPECT_EQ(sink.messages(log::Level::Warning), std::vector<std::string>{kWarning});
}

struct DirsCase {
  const char* name;
  // nullptr means the variable is unset, while "" means it is set but empty. The two are separate
  // cases.
  const char* tmpdir;  // nullptr: unset
  const char* xdg_cache_home;
  const char* home;
  const char* expected_temp;
  const char* expected_cache;
};

// An empty TMPDIR falls back to /tmp. XDG_CACHE_HOME counts only when it is absolute and
// non-empty; otherwise HOME/.cache is used. For example, "rel/cache" with HOME=/home/u gives
// /home/u/.cache.
TEST_F(InstallEnvironmentTest, TempAndCacheDirsFollowTheEnvironment) {
  const DirsCase cases[] = {
      {"all set", "/var/tmp/x", "/xdg/cache", "/home/u", "/var/tmp/x", "/xdg/cache"},
      {"nothing set but HOME", nullptr, nullptr, "/home/u", "/tmp", "/home/u/.cache"},
      {"empty TMPDIR", "", nullptr, "/home/u", "/tmp", "/home/u/.cache"},
      {"relative XDG_CACHE_HOME", "/t", "rel/cache", "/home/u", "/t", "/home/u/.cache"},
      {"empty XDG_CACHE_HOME", "/t", "", "/home/v", "/t", "/home/v/.cache"},
  };
  auto set = [](const char* name, const char* value) {
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  };
  for (const DirsCase& c : cases) {
    SCOPED_TRACE(c.name);
    set("TMPDIR", c.tmpdir);
    set("XDG_CACHE_HOME", c.xdg_cache_home);
    set("HOME", c.home);
    auto env = InstallEnvironment::from_process();
    ASSERT_TRUE(env.ok()) << env.error().to_string();
    EXPECT_EQ(env->temp_dir, c.expected_temp);
    // HOME is set in every row, so a cache directory must always be found.
    ASSERT_TRUE(env->cache_dir.has_value());
    EXPECT_EQ(*env->cache_dir, c.expected_cache);
  }
}

}  // namespace
}  // namespace orvane
