// SPDX-License-Identifier: MIT
// Staging directories and the sweep of abandoned ones. An abandoned
// directory is made the way a killed install leaves it: a child process
// creates it and is killed. The sweep must remove exactly those, in every
// temporary location, and leave every look-alike alone: another user's, one
// without the lock file, one whose install still runs, links.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

using install_detail::kAppImageStagingPrefix;
using install_detail::kStagingLockName;
using install_detail::StagingDir;
using testing::CapturingSink;
using testing::list_dir;
using testing::write_file;

constexpr uid_t kOtherUser = 4242;

// A child that makes a staging directory in `location` and then either is
// killed (abandoned) or waits until the test lets it go (a live install).
class StagingChild {
 public:
  StagingChild(const std::filesystem::path& location, bool stays) {
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    EXPECT_EQ(pipe(release_), 0);
    pid_ = fork();
    if (pid_ == 0) {
      auto staging = StagingDir::create(location, kAppImageStagingPrefix);
      if (!staging) _exit(2);
      write_file(staging->path() / "new_app.AppImage", "part of a program");
      std::string name = staging->path().filename().string();
      (void)!write(ready[1], name.data(), name.size());
      if (!stays) raise(SIGKILL);
      char byte;
      (void)!read(release_[0], &byte, 1);
      raise(SIGKILL);  // still an abandoned directory once let go
    }
    close(ready[1]);
    char name[128] = {};
    EXPECT_GT(read(ready[0], name, sizeof name - 1), 0);
    close(ready[0]);
    name_ = name;
    if (!stays) reap();
  }
  ~StagingChild() {
    let_go();
    close(release_[0]);
  }
  StagingChild(const StagingChild&) = delete;
  StagingChild& operator=(const StagingChild&) = delete;
  // Lets a live child end, killed, as an install that dies. A byte, not
  // the pipe's end: later children hold copies of its write end.
  void let_go() {
    if (release_[1] >= 0) {
      (void)!write(release_[1], "x", 1);
      close(release_[1]);
    }
    release_[1] = -1;
    if (pid_ > 0) reap();
  }
  const std::string& name() const { return name_; }

 private:
  void reap() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  pid_t pid_ = -1;
  int release_[2] = {-1, -1};
  std::string name_;
};

class StagingSweepTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.temp_dir = root_.path() / "tmp";
    env_.cache_dir = root_.path() / "cache";
    env_.installed_path = root_.path() / "app" / "Orvane.AppImage";
    for (const auto& dir : locations()) std::filesystem::create_directories(dir);
    write_file(env_.installed_path, "program");
  }

  std::vector<std::filesystem::path> locations() const {
    return {env_.temp_dir, *env_.cache_dir, env_.installed_path.parent_path()};
  }

  testing::TempDir root_;
  InstallEnvironment env_;
};

TEST_F(StagingSweepTest, StagingDirectoryIsPrivateLockedAndGoesAway) {
  std::filesystem::path path;
  {
    auto staging = StagingDir::create(env_.temp_dir, kAppImageStagingPrefix);
    ASSERT_TRUE(staging.ok()) << staging.error().to_string();
    path = staging->path();
    EXPECT_EQ(testing::mode_of(path), 0700u);
    EXPECT_EQ(list_dir(path), std::vector<std::string>{std::string(kStagingLockName)});
    // Held: another open file description cannot take the lock.
    int other = open((path / kStagingLockName).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    EXPECT_NE(flock(other, LOCK_EX | LOCK_NB), 0);
    close(other);
    // A live install's directory survives a sweep.
    EXPECT_EQ(sweep_stale_staging(env_), 0u);
    EXPECT_TRUE(std::filesystem::exists(path));
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(StagingSweepTest, RemovesAbandonedDirectoriesAndNothingElseInEveryLocation) {
  struct Planted {
    std::filesystem::path path;
    bool removed;
    std::string what;
  };
  std::vector<Planted> planted;
  std::vector<std::unique_ptr<StagingChild>> live;
  for (const auto& location : locations()) {
    // Abandoned by killed installs: removed.
    for (int i = 0; i < 2; ++i) {
      StagingChild killed(location, false);
      planted.push_back({location / killed.name(), true, "killed install"});
    }
    // A live install (another copy of the program): kept.
    live.push_back(std::make_unique<StagingChild>(location, true));
    planted.push_back({location / live.back()->name(), false, "live install"});

    // Another user's directory with a lock file: kept.
    auto other_user = location / (std::string(kAppImageStagingPrefix) + "OtHeR1");
    std::filesystem::create_directory(other_user);
    write_file(other_user / kStagingLockName, "");
    ASSERT_EQ(chown((other_user / kStagingLockName).c_str(), kOtherUser, kOtherUser), 0);
    ASSERT_EQ(chown(other_user.c_str(), kOtherUser, kOtherUser), 0);
    planted.push_back({other_user, false, "another user's directory"});

    // Another user's directory, even with a lock file of ours in it: kept.
    auto other_dir = location / (std::string(kAppImageStagingPrefix) + "OtHeR2");
    std::filesystem::create_directory(other_dir);
    write_file(other_dir / kStagingLockName, "");
    ASSERT_EQ(chown(other_dir.c_str(), kOtherUser, kOtherUser), 0);
    planted.push_back({other_dir, false, "another user's directory, our lock file"});

    // Ours in name and owner, but no lock file: not made by the installer.
    auto unlocked = location / (std::string(kAppImageStagingPrefix) + "nolock");
    std::filesystem::create_directory(unlocked);
    write_file(unlocked / "data", "someone's");
    planted.push_back({unlocked, false, "no lock file"});

    // Our directory, but the lock file belongs to another user.
    auto foreign_lock = location / (std::string(kAppImageStagingPrefix) + "flock1");
    std::filesystem::create_directory(foreign_lock);
    write_file(foreign_lock / kStagingLockName, "");
    ASSERT_EQ(chown((foreign_lock / kStagingLockName).c_str(), kOtherUser, kOtherUser), 0);
    planted.push_back({foreign_lock, false, "lock file of another user"});

    // The lock "file" is a link to a file of ours elsewhere.
    auto linked_lock = location / (std::string(kAppImageStagingPrefix) + "llock1");
    std::filesystem::create_directory(linked_lock);
    write_file(location / "target-file", "");
    std::filesystem::create_symlink(location / "target-file", linked_lock / kStagingLockName);
    planted.push_back({linked_lock, false, "lock file is a link"});

    // A link with our name to an abandoned-looking directory: neither the
    // link nor what it points to is touched.
    auto pointed = location / "pointed-to";
    std::filesystem::create_directory(pointed);
    write_file(pointed / kStagingLockName, "");
    auto link = location / (std::string(kAppImageStagingPrefix) + "link01");
    std::filesystem::create_directory_symlink(pointed, link);
    planted.push_back({link, false, "a link"});
    planted.push_back({pointed, false, "the link's target"});

    // Not our name pattern: a shorter tail, another character, another
    // prefix.
    for (const char* name : {"orvane-appimage-abc12", "orvane-appimage-abc1.2",
                             "orvane-appimageXabc123", "other-prefix-abc123"}) {
      std::filesystem::create_directory(location / name);
      write_file(location / name / kStagingLockName, "");
      planted.push_back({location / name, false, std::string("name ") + name});
    }
  }

  CapturingSink sink;
  EXPECT_EQ(sweep_stale_staging(env_), 2 * locations().size());
  for (const Planted& p : planted) {
    std::error_code ignored;
    EXPECT_EQ(!std::filesystem::exists(std::filesystem::symlink_status(p.path, ignored)),
              p.removed)
        << p.what << ": " << p.path;
  }
  EXPECT_EQ(sink.messages(log::Level::Debug).size(), 2 * locations().size());
  EXPECT_TRUE(std::filesystem::exists(env_.installed_path));

  // Once the live installs are gone (killed too), the next sweep takes them.
  for (auto& child : live) child->let_go();
  EXPECT_EQ(sweep_stale_staging(env_), locations().size());
  for (const Planted& p : planted) {
    if (p.what == "live install") {
      EXPECT_FALSE(std::filesystem::exists(p.path)) << p.path;
    }
  }
}

}  // namespace
}  // namespace orvane
