// SPDX-License-Identifier: MIT
#include "update/net/package_buffer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

namespace orvane {
namespace {

// The most address space one package may reserve. Far above any package
// limit the program sets; a larger capacity is cut to it.
constexpr std::uint64_t kMaxReservation = std::uint64_t{64} << 30;

UpdateError io_failure(const std::string& what, int error) {
  return UpdateError::make(UpdateErrorKind::IoFailure, what + ": " + std::strerror(error));
}

std::size_t round_up_to_page(std::uint64_t bytes) {
  const long page_size = sysconf(_SC_PAGESIZE);
  const std::uint64_t page = page_size > 0 ? static_cast<std::uint64_t>(page_size) : 4096;
  return static_cast<std::size_t>((std::max<std::uint64_t>(bytes, 1) + page - 1) / page * page);
}

}  // namespace

UpdateResult<PackageBuffer> PackageBuffer::create(std::uint64_t capacity, PackageBacking backing) {
  PackageBuffer buffer;
  buffer.capacity_ = std::min(capacity, kMaxReservation);
  buffer.mapped_ = round_up_to_page(buffer.capacity_);

  if (backing == PackageBacking::MemoryFile) {
    // Not dumpable from before the file exists until it is sealed: another
    // process of the user could otherwise open it through /proc/<pid>/fd and
    // change bytes between the digest and the seal. Root is not kept out,
    // and needs not be.
    const int dumpable = prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
    if (dumpable > 0 && prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0) buffer.dumpable_before_ = dumpable;
    const int fd = memfd_create("orvane-package", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd >= 0) {
      buffer.fd_ = fd;
      // Reading goes through a private read-only mapping of the whole
      // capacity, beyond the file's end: the file grows under it as bytes
      // are written, the mapping never moves, and a private mapping does not
      // stand in the way of the write seal.
      void* data = mmap(nullptr, buffer.mapped_, PROT_READ, MAP_PRIVATE, fd, 0);
      if (data == MAP_FAILED) return io_failure("cannot map the package's memory file", errno);
      buffer.data_ = static_cast<unsigned char*>(data);
      return buffer;
    }
    if (errno != ENOSYS) return io_failure("cannot create a memory file for the package", errno);
    buffer.restore_dumpable();
  }

  void* data = mmap(nullptr, buffer.mapped_, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (data == MAP_FAILED) return io_failure("cannot reserve memory for the package", errno);
  buffer.data_ = static_cast<unsigned char*>(data);
  return buffer;
}

PackageBuffer::PackageBuffer(PackageBuffer&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      data_(std::exchange(other.data_, nullptr)),
      mapped_(std::exchange(other.mapped_, 0)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      dumpable_before_(std::exchange(other.dumpable_before_, -1)),
      sealed_(std::exchange(other.sealed_, false)) {}

PackageBuffer& PackageBuffer::operator=(PackageBuffer&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
    data_ = std::exchange(other.data_, nullptr);
    mapped_ = std::exchange(other.mapped_, 0);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    dumpable_before_ = std::exchange(other.dumpable_before_, -1);
    sealed_ = std::exchange(other.sealed_, false);
  }
  return *this;
}

PackageBuffer::~PackageBuffer() { release(); }

void PackageBuffer::release() {
  if (data_ != nullptr) munmap(data_, mapped_);
  // The file goes before the process becomes reachable again.
  if (fd_ >= 0) close(fd_);
  restore_dumpable();
  data_ = nullptr;
  mapped_ = 0;
  fd_ = -1;
}

void PackageBuffer::restore_dumpable() {
  if (dumpable_before_ > 0) prctl(PR_SET_DUMPABLE, dumpable_before_, 0, 0, 0);
  dumpable_before_ = -1;
}

UpdateResult<std::monostate> PackageBuffer::append(std::span<const unsigned char> chunk) {
  if (sealed_) return io_failure("the package is sealed", EPERM);
  if (chunk.size() > capacity_ - size_) {
    return io_failure("the package does not fit its reserved memory", EFBIG);
  }
  if (fd_ < 0) {
    if (!chunk.empty()) std::memcpy(data_ + size_, chunk.data(), chunk.size());
    size_ += chunk.size();
    return std::monostate{};
  }
  // write() fills the file's pages in one step each; writing through a
  // mapping would take a page fault per page as well.
  std::size_t written = 0;
  while (written < chunk.size()) {
    const ssize_t n = pwrite(fd_, chunk.data() + written, chunk.size() - written,
                             static_cast<off_t>(size_ + written));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A part written is never counted; the file is discarded with the
      // failed download.
      return io_failure("cannot keep the package in memory", n < 0 ? errno : ENOSPC);
    }
    written += static_cast<std::size_t>(n);
  }
  size_ += written;
  return std::monostate{};
}

UpdateResult<std::monostate> PackageBuffer::seal() {
  if (sealed_) return std::monostate{};
  sealed_ = true;  // no append from here on, whatever follows
  if (fd_ < 0) {
    if (mprotect(data_, mapped_, PROT_READ) != 0) {
      const int error = errno;
      release();
      return io_failure("cannot make the package read-only", error);
    }
    return std::monostate{};
  }
  if (fcntl(fd_, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0) {
    const int error = errno;
    release();
    return io_failure("cannot seal the package's memory file", error);
  }
  struct stat info;
  if (fstat(fd_, &info) != 0 || static_cast<std::uint64_t>(info.st_size) != size_) {
    release();
    return UpdateError::make(UpdateErrorKind::IoFailure,
                             "the package's memory file does not hold the bytes received");
  }
  restore_dumpable();
  return std::monostate{};
}

}  // namespace orvane
