// SPDX-License-Identifier: MIT
#include "update/install/sealed_package.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <memory>

#include "update/install/process.h"

namespace orvane {
namespace {

constexpr int kAllSeals = F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;
// /proc/self/maps of a desktop program runs to a few thousand lines; far
// more means something is wrong, and the look ends there.
constexpr int kMaxMapLines = 1 << 16;

struct FileCloser {
  void operator()(FILE* file) const { fclose(file); }
};

UpdateError not_the_package() {
  return UpdateError::make(UpdateErrorKind::IoFailure,
                           "the package's memory file does not hold the verified package");
}

// One line of /proc/self/maps.
struct Mapping {
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
  char perms[5] = {};
  std::uint64_t offset = 0;
  unsigned major_id = 0;
  unsigned minor_id = 0;
  std::uint64_t inode = 0;
};

// True when `bytes` lies within one read-only mapping of the file `info`
// describes, its first byte being the file's first byte.
UpdateResult<bool> maps_the_file(std::span<const unsigned char> bytes, const struct stat& info) {
  std::unique_ptr<FILE, FileCloser> maps(fopen("/proc/self/maps", "re"));
  if (!maps) return io_failure(errno);
  const auto first = reinterpret_cast<std::uintptr_t>(bytes.data());
  char* line = nullptr;
  std::size_t capacity = 0;
  std::unique_ptr<char*, void (*)(char**)> line_owner(&line, [](char** held) { free(*held); });
  for (int lines = 0; lines < kMaxMapLines && getline(&line, &capacity, maps.get()) > 0;
       ++lines) {
    Mapping m;
    if (sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %4s %" SCNx64 " %x:%x %" SCNu64, &m.start, &m.end,
               m.perms, &m.offset, &m.major_id, &m.minor_id, &m.inode) != 7) {
      continue;
    }
    if (first < m.start || first >= m.end) continue;
    return m.perms[0] == 'r' && m.perms[1] != 'w' && m.inode == info.st_ino &&
           m.major_id == major(info.st_dev) && m.minor_id == minor(info.st_dev) &&
           m.offset + (first - m.start) == 0 && bytes.size() <= m.end - first;
  }
  return false;
}

}  // namespace

UpdateResult<std::monostate> check_sealed_package(const SealedPackage& package) {
  const int seals = fcntl(package.fd, F_GET_SEALS);
  if (seals < 0 && errno != EINVAL) return io_failure(errno);
  if (seals < 0 || (seals & kAllSeals) != kAllSeals) {
    return UpdateError::make(UpdateErrorKind::IoFailure,
                             "the package's memory file is not sealed");
  }
  struct stat info {};
  if (fstat(package.fd, &info) != 0) return io_failure(errno);
  if (static_cast<std::uint64_t>(info.st_size) != package.bytes.size()) return not_the_package();
  // An empty package has no mapping to find; it is the empty file.
  if (package.bytes.empty()) return std::monostate{};
  auto mapped = maps_the_file(package.bytes, info);
  if (!mapped) return std::move(mapped).error();
  if (!*mapped) return not_the_package();
  return std::monostate{};
}

}  // namespace orvane
