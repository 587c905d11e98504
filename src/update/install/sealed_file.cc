// SPDX-License-Identifier: MIT
#include "update/install/sealed_file.h"

#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "update/install/install_internal.h"
#include "update/install/process.h"

namespace orvane {
namespace {

constexpr int kAllSeals = F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;

// True when the sealed file holds exactly `bytes`. Reads through a
// read-only mapping, so no writable mapping ever exists.
UpdateResult<bool> holds_exactly(int fd, std::span<const unsigned char> bytes) {
  struct stat info {};
  if (fstat(fd, &info) != 0) return io_failure(errno);
  if (static_cast<std::size_t>(info.st_size) != bytes.size()) return false;
  if (bytes.empty()) return true;
  void* mapped = mmap(nullptr, bytes.size(), PROT_READ, MAP_SHARED, fd, 0);
  if (mapped == MAP_FAILED) return io_failure(errno);
  const bool same = memcmp(mapped, bytes.data(), bytes.size()) == 0;
  munmap(mapped, bytes.size());
  return same;
}

}  // namespace

UpdateResult<std::unique_ptr<SealedFile>> SealedFile::create(
    std::string_view name, std::span<const unsigned char> bytes) {
  std::string label(name);
  int fd = memfd_create(label.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return io_failure(errno);
  // Owned from here on, so every early return closes it.
  std::unique_ptr<SealedFile> file(new SealedFile(fd, bytes.size()));
  if (int error = install_detail::write_all(fd, bytes.data(), bytes.size()); error != 0) {
    return io_failure(error);
  }
  // After these seals no descriptor, old or new, can change the contents or
  // the size, and nobody can lift them. A descriptor another process opened
  // before this point can no longer write either.
  if (fcntl(fd, F_ADD_SEALS, kAllSeals) != 0) return io_failure(errno);
  if ((fcntl(fd, F_GET_SEALS) & kAllSeals) != kAllSeals) return io_failure(EPERM);
  // Until the seals were on, anyone who could open the file could also have
  // changed it: only the comparison proves it holds the verified bytes.
  auto same = holds_exactly(fd, bytes);
  if (!same) return std::move(same).error();
  if (!*same) {
    return UpdateError::make(UpdateErrorKind::IoFailure,
                             "the sealed copy differs from the verified package");
  }
  return file;
}

SealedFile::~SealedFile() { ::close(fd_); }

NoSameUserAccess::NoSameUserAccess() : previous_(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0)) {
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

NoSameUserAccess::~NoSameUserAccess() {
  if (previous_ == 1) prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
}

}  // namespace orvane
