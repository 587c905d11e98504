// SPDX-License-Identifier: MIT
#pragma once

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

namespace orvane {

// Owns posix_spawn's file actions and attributes for the length of one spawn.
// Every program this one starts (helpers, prompts, the package manager, its
// own successor) gets the same clean start through start_clean().
// Thread: any; one spawn per object.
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

  // False when either object could not be set up (out of memory).
  bool ok() const { return actions_ok_ && attr_ok_; }
  posix_spawn_file_actions_t* actions() { return &actions_; }
  posix_spawnattr_t* attr() { return &attr_; }

  // Only descriptors 0-2 reach the child (0 to `last_kept`, when a caller
  // hands it one more on purpose): libraries open descriptors without
  // close-on-exec (random sources, /proc and cgroup files, sockets). Ignored
  // signals and the blocked mask survive exec, so the child starts with every
  // signal at its default and none blocked, as from a shell. Add this after
  // the actions that put the child's streams on 0-2. Returns 0 or an errno
  // value. REQUIRES: ok().
  int start_clean(int last_kept = STDERR_FILENO) {
    if (int rc = posix_spawn_file_actions_addclosefrom_np(&actions_, last_kept + 1); rc != 0) {
      return rc;
    }
    sigset_t every;
    sigfillset(&every);
    sigset_t none;
    sigemptyset(&none);
    if (int rc = posix_spawnattr_setsigdefault(&attr_, &every); rc != 0) return rc;
    if (int rc = posix_spawnattr_setsigmask(&attr_, &none); rc != 0) return rc;
    return posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attr_;
  bool actions_ok_ = false;
  bool attr_ok_ = false;
};

}  // namespace orvane
