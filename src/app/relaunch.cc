// SPDX-License-Identifier: MIT
#include "app/relaunch.h"

#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <unistd.h>

extern char** environ;

namespace orvane {
namespace {

std::string describe(int error_number) {
  char buffer[256];
  return strerror_r(error_number, buffer, sizeof buffer);
}

// Owns the posix_spawn helper objects for the length of one spawn.
class SpawnSetup {
 public:
  SpawnSetup() {
    actions_ok_ = posix_spawn_file_actions_init(&actions_) == 0;
    attr_ok_ = posix_spawnattr_init(&attr_) == 0;
  }
  ~SpawnSetup() {
    if (actions_ok_) posix_spawn_file_actions_destroy(&actions_);
    if (attr_ok_) posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  bool ok() const { return actions_ok_ && attr_ok_; }
  posix_spawn_file_actions_t* actions() { return &actions_; }
  posix_spawnattr_t* attr() { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
  bool actions_ok_ = false;
  bool attr_ok_ = false;
};

}  // namespace

Result<pid_t, std::string> start_successor(const std::filesystem::path& program,
                                           const std::vector<std::string>& args) {
  SpawnSetup setup;
  if (!setup.ok()) return describe(ENOMEM);
  // Libraries open descriptors without close-on-exec (random sources, /proc
  // and cgroup files, sockets): none of them may reach the new version.
  if (int rc = posix_spawn_file_actions_addclosefrom_np(setup.actions(), STDERR_FILENO + 1);
      rc != 0) {
    return describe(rc);
  }
  // Ignored signals and the blocked mask survive exec; the successor starts
  // as from a shell instead, whatever this process or its parent had set.
  sigset_t every;
  sigfillset(&every);
  sigset_t none;
  sigemptyset(&none);
  if (int rc = posix_spawnattr_setsigdefault(setup.attr(), &every); rc != 0) return describe(rc);
  if (int rc = posix_spawnattr_setsigmask(setup.attr(), &none); rc != 0) return describe(rc);
  const short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (int rc = posix_spawnattr_setflags(setup.attr(), flags); rc != 0) return describe(rc);

  std::string path = program.string();
  std::vector<std::string> copies(args.begin(), args.end());
  std::vector<char*> argv;
  argv.push_back(path.data());
  for (std::size_t i = 1; i < copies.size(); ++i) argv.push_back(copies[i].data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  int rc = posix_spawn(&pid, path.c_str(), setup.actions(), setup.attr(), argv.data(), environ);
  if (rc != 0) return describe(rc);
  return pid;
}

}  // namespace orvane
