// SPDX-License-Identifier: MIT
#include "update/install/sealed_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "update/install/install_internal.h"
#include "update/install/process.h"

namespace orvane {

UpdateResult<std::unique_ptr<SealedFile>> SealedFile::create(
    std::string_view name, std::span<const unsigned char> bytes) {
  std::string label(name);
  int fd = memfd_create(label.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) return io_failure(errno);
  // Owned from here on, so every early return closes it.
  std::unique_ptr<SealedFile> file(new SealedFile(fd));
  if (int error = install_detail::write_all(fd, bytes.data(), bytes.size()); error != 0) {
    return io_failure(error);
  }
  // After these seals no descriptor, old or new, can change the contents or
  // the size, and nobody can lift them.
  if (fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
    return io_failure(errno);
  }
  return file;
}

SealedFile::SealedFile(int fd)
    : fd_(fd),
      path_("/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd)) {}

SealedFile::~SealedFile() { ::close(fd_); }

}  // namespace orvane
