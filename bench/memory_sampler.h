// SPDX-License-Identifier: MIT
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace orvane::bench {

// The peak memory this process holds, sampled every few milliseconds on a
// thread of its own: resident memory, with memory files (memfd) counted by
// what they hold rather than by what is mapped. A memory file filled by
// write() is resident but in no mapping, so peak RSS alone would miss it.
class MemorySampler {
 public:
  MemorySampler() : thread_([this] { run(); }) {}
  ~MemorySampler() { stop(); }
  MemorySampler(const MemorySampler&) = delete;
  MemorySampler& operator=(const MemorySampler&) = delete;

  // Stops sampling (after one last sample); the peak in KiB.
  std::uint64_t stop() {
    if (thread_.joinable()) {
      done_ = true;
      thread_.join();
    }
    return peak_kib_;
  }

 private:
  void run() {
    while (!done_) {
      sample();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    sample();
  }

  void sample() {
    std::uint64_t rss = 0, shmem = 0;
    if (FILE* status = std::fopen("/proc/self/status", "r")) {
      char line[256];
      while (std::fgets(line, sizeof line, status) != nullptr) {
        unsigned long long value = 0;
        if (std::sscanf(line, "VmRSS: %llu", &value) == 1) rss = value;
        if (std::sscanf(line, "RssShmem: %llu", &value) == 1) shmem = value;
      }
      std::fclose(status);
    }
    std::uint64_t files = 0;
    if (DIR* fds = opendir("/proc/self/fd")) {
      while (dirent* entry = readdir(fds)) {
        if (entry->d_name[0] == '.') continue;
        const std::string path = std::string("/proc/self/fd/") + entry->d_name;
        char target[256] = {};
        if (readlink(path.c_str(), target, sizeof target - 1) <= 0) continue;
        if (std::strncmp(target, "/memfd:", 7) != 0) continue;
        struct stat info;
        if (stat(path.c_str(), &info) == 0) files += static_cast<std::uint64_t>(info.st_blocks) / 2;
      }
      closedir(fds);
    }
    const std::uint64_t held = rss - std::min(rss, shmem) + files;
    if (held > peak_kib_) peak_kib_ = held;
  }

  std::atomic<bool> done_{false};
  std::uint64_t peak_kib_ = 0;
  std::thread thread_;
};

}  // namespace orvane::bench
