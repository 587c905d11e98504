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

#ifndef F_SEAL_FUTURE_WRITE
#define F_SEAL_FUTURE_WRITE 0x0010
#endif

namespace orvane {
namespace {

// The most address space one package may reserve. Far above any package
// limit the program sets; a larger capacity is cut to it.
constexpr std::uint64_t kMaxReservation = std::uint64_t{64} << 30;

UpdateError io_failure(const std::string& what, int error) {
  return UpdateError::make(UpdateErrorKind::IoFailure, what + ": " + std::strerror(error));
}

// Keeps this process's descriptors out of other processes' reach while it
// lives: /proc/<pid>/fd of a process that is not dumpable opens only for root.
// The memory file is reachable there from its creation, and a writable
// mapping made by another process before the seals are set would survive
// them; for the few system calls in between nobody but root can open it.
class UnreachableWindow {
 public:
  UnreachableWindow() : previous_(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0)) {
    if (previous_ > 0) prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  }
  ~UnreachableWindow() {
    if (previous_ > 0) prctl(PR_SET_DUMPABLE, previous_, 0, 0, 0);
  }
  UnreachableWindow(const UnreachableWindow&) = delete;
  UnreachableWindow& operator=(const UnreachableWindow&) = delete;

 private:
  int previous_;
};

std::size_t page_size() {
  const long size = sysconf(_SC_PAGESIZE);
  return size > 0 ? static_cast<std::size_t>(size) : 4096;
}

std::size_t round_up_to_page(std::uint64_t bytes) {
  const std::size_t page = page_size();
  const std::uint64_t pages = (std::max<std::uint64_t>(bytes, 1) + page - 1) / page;
  return static_cast<std::size_t>(pages * page);
}

}  // namespace

UpdateResult<PackageBuffer> PackageBuffer::create(std::uint64_t capacity, PackageBacking backing) {
  PackageBuffer buffer;
  buffer.capacity_ = std::min(capacity, kMaxReservation);
  buffer.mapped_ = round_up_to_page(buffer.capacity_);

  if (backing == PackageBacking::MemoryFile) {
    UnreachableWindow unreachable;
    const int fd = memfd_create("orvane-package", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0) return io_failure("cannot create a memory file for the package", errno);
    buffer.fd_ = fd;
    // The whole capacity is mapped now, beyond the file's end: the file
    // grows under the mapping, which never moves, so a reader on another
    // thread never sees the bytes change address.
    void* data = mmap(nullptr, buffer.mapped_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) return io_failure("cannot map the package's memory file", errno);
    buffer.data_ = static_cast<unsigned char*>(data);
    // From here on only this mapping can change the bytes: write(), new
    // writable mappings (also through /proc/<pid>/fd by another process of
    // the user), hole punching and shrinking are refused by the kernel.
    if (fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_FUTURE_WRITE) == 0) return buffer;
    if (errno != EINVAL) return io_failure("cannot seal the package's memory file", errno);
    // A kernel before 5.1 has no F_SEAL_FUTURE_WRITE: private memory keeps
    // the bytes out of other processes' reach instead.
    buffer.release();
    buffer.mapped_ = round_up_to_page(buffer.capacity_);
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
      file_size_(std::exchange(other.file_size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      sealed_(std::exchange(other.sealed_, false)) {}

PackageBuffer& PackageBuffer::operator=(PackageBuffer&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
    data_ = std::exchange(other.data_, nullptr);
    mapped_ = std::exchange(other.mapped_, 0);
    size_ = std::exchange(other.size_, 0);
    file_size_ = std::exchange(other.file_size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    sealed_ = std::exchange(other.sealed_, false);
  }
  return *this;
}

PackageBuffer::~PackageBuffer() { release(); }

void PackageBuffer::release() {
  if (data_ != nullptr && mapped_ > 0) munmap(data_, mapped_);
  if (fd_ >= 0) close(fd_);
  data_ = nullptr;
  mapped_ = 0;
  fd_ = -1;
}

UpdateResult<std::monostate> PackageBuffer::expect(std::uint64_t total) {
  if (sealed_) return io_failure("the package is sealed", EPERM);
  if (total > capacity_) return io_failure("the package does not fit its reserved memory", EFBIG);
  if (fd_ < 0 || total <= file_size_) return std::monostate{};
  if (ftruncate(fd_, static_cast<off_t>(total)) != 0) {
    return io_failure("cannot grow the package's memory file", errno);
  }
  file_size_ = total;
  return std::monostate{};
}

UpdateResult<std::monostate> PackageBuffer::append(std::span<const unsigned char> chunk) {
  if (sealed_) return io_failure("the package is sealed", EPERM);
  if (chunk.size() > capacity_ - size_) {
    return io_failure("the package does not fit its reserved memory", EFBIG);
  }
  const std::uint64_t end = size_ + chunk.size();
  // A body of unknown length grows the file to exactly what has arrived:
  // the file can never shrink, so it must never be longer than the package.
  if (fd_ >= 0 && end > file_size_) {
    if (ftruncate(fd_, static_cast<off_t>(end)) != 0) {
      return io_failure("cannot grow the package's memory file", errno);
    }
    file_size_ = end;
  }
  if (!chunk.empty()) std::memcpy(data_ + size_, chunk.data(), chunk.size());
  size_ = static_cast<std::size_t>(end);
  return std::monostate{};
}

UpdateResult<std::monostate> PackageBuffer::seal() {
  if (sealed_) return std::monostate{};
  sealed_ = true;  // no append from here on, whatever follows
  if (fd_ < 0) {
    if (mprotect(data_, mapped_, PROT_READ) != 0) {
      return io_failure("cannot make the package read-only", errno);
    }
    return std::monostate{};
  }
  // F_SEAL_WRITE is refused while any writable shared mapping exists, this
  // process's own included: the writable reservation goes first.
  munmap(data_, mapped_);
  data_ = nullptr;
  mapped_ = 0;
  if (fcntl(fd_, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0) {
    return io_failure("cannot seal the package's memory file", errno);
  }
  struct stat info;
  if (fstat(fd_, &info) != 0) return io_failure("cannot read the package's memory file", errno);
  if (static_cast<std::uint64_t>(info.st_size) != size_) {
    return UpdateError::make(UpdateErrorKind::IoFailure,
                             "the package's memory file was changed by another process (" +
                                 std::to_string(info.st_size) + " bytes, " +
                                 std::to_string(size_) + " received)");
  }
  if (size_ == 0) return std::monostate{};
  void* data = mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd_, 0);
  if (data == MAP_FAILED) return io_failure("cannot map the sealed package", errno);
  data_ = static_cast<unsigned char*>(data);
  mapped_ = size_;
  return std::monostate{};
}

}  // namespace orvane
