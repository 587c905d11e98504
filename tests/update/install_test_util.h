// SPDX-License-Identifier: MIT
// Helpers shared by the installer's tests: a capturing log sink, small file
// helpers and tiny tmpfs mounts in a private mount namespace.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"

namespace orvane::testing {

// Installs itself as the log sink for its lifetime and keeps every record.
class CapturingSink : public log::Sink {
 public:
  struct Entry {
    log::Level level;
    std::string target;
    std::string message;
  };

  CapturingSink() { log::set_sink(this); }
  ~CapturingSink() override { log::set_sink(nullptr); }

  void write(const log::Record& record) override {
    std::lock_guard lock(mutex_);
    entries_.push_back({record.level, std::string(record.target), std::string(record.message)});
  }

  std::vector<Entry> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }

  // The messages of the given level, in order.
  std::vector<std::string> messages(log::Level level) const {
    std::vector<std::string> out;
    for (const auto& entry : entries()) {
      if (entry.level == level) out.push_back(entry.message);
    }
    return out;
  }

  bool any_contains(std::string_view needle) const {
    for (const auto& entry : entries()) {
      if (entry.message.find(needle) != std::string::npos) return true;
    }
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<unsigned char> as_bytes(std::string_view text) {
  return std::vector<unsigned char>(text.begin(), text.end());
}

// Names in `dir` (not recursive), sorted.
inline std::vector<std::string> list_dir(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ignored)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Moves this process into its own mount namespace once, so that the test's
// mounts are seen by nobody else and vanish when it exits. False where the
// machine does not allow it (no privileges); callers then skip.
inline bool private_mount_namespace() {
  static const bool entered = [] {
    if (unshare(CLONE_NEWNS) != 0) return false;
    return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  }();
  return entered;
}

// A tmpfs of `size` mounted on `dir` (created if needed) for the lifetime of
// the object.
class ScopedTmpfs {
 public:
  ScopedTmpfs(const std::filesystem::path& dir, std::string_view size) : dir_(dir) {
    std::error_code ignored;
    std::filesystem::create_directories(dir_, ignored);
    if (!private_mount_namespace()) return;
    std::string options = "size=" + std::string(size) + ",mode=0755";
    mounted_ = mount("tmpfs", dir_.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~ScopedTmpfs() {
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
  }
  ScopedTmpfs(const ScopedTmpfs&) = delete;
  ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;

  bool mounted() const { return mounted_; }
  // Makes the file system read-only; even root cannot write to it then.
  bool make_read_only() {
    return mounted_ &&
           mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }

 private:
  std::filesystem::path dir_;
  bool mounted_ = false;
};

}  // namespace orvane::testing
