// SPDX-License-Identifier: MIT
// The in-place replacement on the file systems a program is kept on, each
// set up in a private mount namespace: one row per layout. Each row installs
// once (recording the road it takes, where it staged and how it kept the old
// file), then is killed with SIGKILL at every step boundary of that road;
// installed_path must hold the old or the new program, whole, after every
// kill. The staging directories the kills left behind are then removed by one
// sweep, the one the next start runs, and nothing of ours remains.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "update/install/install.h"
#include "update/install/install_internal.h"
#include "update/install/install_test_util.h"

namespace orvane {
namespace {

using install_detail::ReplaceStep;
using install_detail::ReplaceStepHook;
using testing::CapturingSink;
using testing::list_dir;
using testing::mode_of;
using testing::random_bytes;
using testing::read_file;
using testing::write_file;

constexpr mode_t kOldMode = 0751;

enum class Where { Temp, Cache, Beside };

const char* where_name(Where where) {
  switch (where) {
    case Where::Temp: return "the temp dir";
    case Where::Cache: return "the cache dir";
    case Where::Beside: return "beside the program";
  }
  return "?";
}

// Mounts what a row needs under `base` and fills in the environment; an
// empty result means ready, anything else is why the row cannot run here.
// `mounts` keeps the mounts alive for the row.
using Layout = std::function<std::string(const std::filesystem::path& base, InstallEnvironment& env,
                                         std::vector<std::shared_ptr<void>>& mounts)>;

struct FileSystemRow {
  const char* name;
  Layout layout;
  Where staging;          // where the install stages
  const char* kept_by;    // how the old file keeps a name
  bool keeps_modes;       // the file system stores permission bits
};

std::string tmpfs_at(const std::filesystem::path& dir, std::vector<std::shared_ptr<void>>& mounts) {
  auto fs = std::make_shared<testing::ScopedTmpfs>(dir, "64m");
  if (!fs->mounted()) return "cannot mount a tmpfs here (not root?)";
  mounts.push_back(fs);
  return "";
}

void plain_dirs(const std::filesystem::path& base, InstallEnvironment& env) {
  env.temp_dir = base / "tmp";
  env.cache_dir = base / "cache";
  env.installed_path = base / "app" / "Orvane.AppImage";
  for (const auto& dir : {*env.cache_dir, env.temp_dir, env.installed_path.parent_path()}) {
    std::filesystem::create_directories(dir);
  }
}

const FileSystemRow kRows[] = {
    {"tmpfs: everything on one file system",
     [](const auto& base, auto& env, auto& mounts) {
       if (auto why = tmpfs_at(base, mounts); !why.empty()) return why;
       plain_dirs(base, env);
       return std::string();
     },
     Where::Temp, "hard link", true},
    {"TMPDIR bind-mounted from the program's file system",
     [](const auto& base, auto& env, auto& mounts) {
       if (auto why = tmpfs_at(base, mounts); !why.empty()) return why;
       plain_dirs(base, env);
       auto bind = std::make_shared<testing::ScopedBind>(base / "tmp-source", env.temp_dir);
       if (!bind->mounted()) return std::string("cannot bind-mount here");
       mounts.push_back(bind);
       return std::string();
     },
     Where::Cache, "hard link", true},
    {"TMPDIR and the cache on another file system",
     [](const auto& base, auto& env, auto& mounts) {
       if (auto why = tmpfs_at(base, mounts); !why.empty()) return why;
       plain_dirs(base, env);
       if (auto why = tmpfs_at(base / "other", mounts); !why.empty()) return why;
       env.temp_dir = base / "other" / "tmp";
       env.cache_dir = base / "other" / "cache";
       std::filesystem::create_directories(env.temp_dir);
       std::filesystem::create_directories(*env.cache_dir);
       return std::string();
     },
     Where::Beside, "hard link", true},
    {"exFAT through FUSE, TMPDIR and the cache elsewhere",
     [](const auto& base, auto& env, auto& mounts) {
       if (auto why = tmpfs_at(base, mounts); !why.empty()) return why;
       plain_dirs(base, env);
       auto exfat = std::make_shared<testing::ScopedExfat>(base / "stick.img",
                                                           env.installed_path.parent_path(),
                                                           48 << 20);
       if (!exfat->mounted()) return exfat->why_not();
       mounts.push_back(exfat);
       return std::string();
     },
     Where::Beside, "copy", false},
};

// Steps after which installed_path names the new program.
bool new_after(ReplaceStep step) {
  return step == ReplaceStep::NameBackup || step == ReplaceStep::SyncDirectory ||
         step == ReplaceStep::RemoveStaging || step == ReplaceStep::Finished;
}

// Names of ours in `dir`.
std::vector<std::string> staging_in(const std::filesystem::path& dir) {
  std::vector<std::string> ours;
  for (const std::string& name : list_dir(dir)) {
    if (name.starts_with(install_detail::kAppImageStagingPrefix)) ours.push_back(name);
  }
  return ours;
}

class InPlaceFileSystemsTest : public ::testing::Test {
 protected:
  void put_old_program() {
    write_file(env_.installed_path, old_);
    ASSERT_EQ(chmod(env_.installed_path.c_str(), kOldMode), 0);
  }

  std::filesystem::path location(Where where) const {
    switch (where) {
      case Where::Temp: return env_.temp_dir;
      case Where::Cache: return *env_.cache_dir;
      case Where::Beside: return env_.installed_path.parent_path();
    }
    return {};
  }

  // installed_path is a regular file holding the whole old or new program.
  void expect_whole(bool is_new, bool keeps_modes) {
    struct stat info {};
    ASSERT_EQ(lstat(env_.installed_path.c_str(), &info), 0) << "installed_path is missing";
    EXPECT_TRUE(S_ISREG(info.st_mode));
    const std::string actual = read_file(env_.installed_path);
    EXPECT_TRUE(actual == (is_new ? new_ : old_))
        << (is_new ? "the new" : "the old") << " program expected, found " << actual.size()
        << " bytes";
    if (keeps_modes) {
      EXPECT_EQ(mode_of(env_.installed_path), is_new ? 0755u : kOldMode);
    }
  }

  testing::TempDir root_;
  InstallEnvironment env_;
  const std::string old_ = testing::elf_program("old program " + random_bytes(300000, 7));
  const std::string new_ = testing::elf_program("new program " + random_bytes(400000, 8));
  // A tar.gz as releases ship it; its entry's mode tells new from old too.
  const std::vector<unsigned char> package_ =
      testing::make_tar_gz({testing::file("Orvane.AppImage", new_, 0755)});
};

TEST_F(InPlaceFileSystemsTest, InstallsAndSurvivesAKillAtEveryStepOnEachFileSystem) {
  for (const FileSystemRow& row : kRows) {
    SCOPED_TRACE(row.name);
    const std::filesystem::path base = root_.path() / "fs";
    std::filesystem::create_directories(base);
    std::vector<std::shared_ptr<void>> mounts;
    env_ = InstallEnvironment{};
    if (std::string why = row.layout(base, env_, mounts); !why.empty()) {
      std::printf("[  SKIPPED ] %s: %s\n", row.name, why.c_str());
      continue;
    }

    // One install, recording the road and where it staged.
    put_old_program();
    std::vector<ReplaceStep> road;
    std::vector<Where> staged;
    ReplaceStepHook record = [&](ReplaceStep next) {
      road.push_back(next);
      if (next == ReplaceStep::SyncNewFile) {
        for (Where where : {Where::Temp, Where::Cache, Where::Beside}) {
          if (!staging_in(location(where)).empty()) staged.push_back(where);
        }
      }
      return 0;
    };
    {
      CapturingSink sink;
      auto result = install_detail::replace_in_place(package_, env_, record);
      ASSERT_TRUE(result.ok()) << result.error().to_string();
      expect_whole(true, row.keeps_modes);
      ASSERT_EQ(staged, std::vector<Where>{row.staging})
          << "expected staging in " << where_name(row.staging);
      EXPECT_EQ(sink.messages(log::Level::Debug),
                (std::vector<std::string>{"extracting AppImage",
                                          std::string("previous program kept by ") +
                                              row.kept_by}));
      for (Where where : {Where::Temp, Where::Cache, Where::Beside}) {
        EXPECT_TRUE(staging_in(location(where)).empty()) << where_name(where);
      }
    }

    // A kill before every step of that road. What a kill leaves in staging
    // stays there for the sweep below.
    std::size_t left_behind = 0;
    for (ReplaceStep step : road) {
      SCOPED_TRACE("killed before step " + std::to_string(static_cast<int>(step)));
      put_old_program();
      pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        ReplaceStepHook hook = [step](ReplaceStep next) {
          if (next == step) raise(SIGKILL);
          return 0;
        };
        auto result = install_detail::replace_in_place(package_, env_, hook);
        _exit(result.ok() ? 3 : 4);
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
          << "the install never reached the step (status " << status << ")";
      expect_whole(new_after(step), row.keeps_modes);
      if (step != ReplaceStep::MakeStaging && step != ReplaceStep::Finished) ++left_behind;
    }
    EXPECT_EQ(staging_in(location(row.staging)).size(), left_behind);

    // The next start's sweep removes every one of them, and nothing else.
    EXPECT_EQ(sweep_stale_staging(env_), left_behind);
    for (Where where : {Where::Temp, Where::Cache, Where::Beside}) {
      EXPECT_TRUE(staging_in(location(where)).empty()) << where_name(where);
    }
    EXPECT_EQ(list_dir(env_.installed_path.parent_path()),
              std::vector<std::string>{"Orvane.AppImage"});
    while (!mounts.empty()) mounts.pop_back();  // the last mounted goes first
    std::filesystem::remove_all(base);
  }
}

}  // namespace
}  // namespace orvane
