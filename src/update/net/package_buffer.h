// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "update/update_error.h"

namespace orvane {

// Where a PackageBuffer keeps its bytes.
enum class PackageBacking {
  // An anonymous memory file (memfd), sealed from its creation against
  // shrinking and against writes by any other means than this object's own
  // mapping; seal() freezes it for good, so it can be handed to another
  // process by descriptor.
  MemoryFile,
  // Plain private memory: for kernels without the memory file seals.
  PrivateMemory,
};

// The bytes of one update package, received once and never copied: a range
// of address space reserved up front for `capacity` bytes, filled in place by
// append(), so that the bytes stay at one address from the first to the last
// and a body of unknown length peaks at its own size, not at a doubling
// buffer's. Movable, not copyable; the mapping and descriptor are released on
// destruction.
//
// Threads: one thread appends; other threads may read bytes().first(n) for
// any n the appending thread has published to them after append() returned.
class PackageBuffer {
 public:
  // Reserves room for up to `capacity` bytes (nothing is allocated until
  // written). `backing` MemoryFile falls back to PrivateMemory where the
  // kernel lacks the seals. IoFailure (the OS description) when no memory can
  // be reserved.
  static UpdateResult<PackageBuffer> create(std::uint64_t capacity,
                                            PackageBacking backing = PackageBacking::MemoryFile);
  PackageBuffer(PackageBuffer&& other) noexcept;
  PackageBuffer& operator=(PackageBuffer&& other) noexcept;
  PackageBuffer(const PackageBuffer&) = delete;
  PackageBuffer& operator=(const PackageBuffer&) = delete;
  ~PackageBuffer();

  // Makes the memory file `total` bytes long at once (an announced length),
  // so appends up to it need no growth step. REQUIRES: total <= capacity.
  UpdateResult<std::monostate> expect(std::uint64_t total);

  // Copies `chunk` after the bytes held. IoFailure when it would pass the
  // capacity, when the memory file cannot grow, or after seal().
  UpdateResult<std::monostate> append(std::span<const unsigned char> chunk);

  // Freezes the bytes: the writable mapping is dropped and, for a memory
  // file, every seal is set (no write, no growth, no shrinking, no further
  // seal), so no process, this one included, can change them any more. The
  // bytes move to a read-only mapping: spans taken before are invalid.
  // IoFailure when sealing fails, or when another process has grown the
  // memory file beyond the bytes appended (the file would then not be the
  // package). Appends fail afterwards.
  UpdateResult<std::monostate> seal();

  // The bytes appended; empty after a failed seal().
  std::span<const unsigned char> bytes() const {
    return data_ != nullptr ? std::span<const unsigned char>(data_, size_)
                            : std::span<const unsigned char>();
  }
  std::size_t size() const { return size_; }
  std::uint64_t capacity() const { return capacity_; }
  bool sealed() const { return sealed_; }
  PackageBacking backing() const { return fd_ >= 0 ? PackageBacking::MemoryFile
                                                    : PackageBacking::PrivateMemory; }
  // The memory file's descriptor (close-on-exec; owned by this object), or -1
  // for private memory. A reader given it after seal() sees exactly bytes().
  int fd() const { return fd_; }

 private:
  PackageBuffer() = default;
  void release();

  int fd_ = -1;
  unsigned char* data_ = nullptr;
  std::size_t mapped_ = 0;      // length of the mapping at data_
  std::size_t size_ = 0;        // bytes appended
  std::uint64_t file_size_ = 0; // length of the memory file
  std::uint64_t capacity_ = 0;
  bool sealed_ = false;
};

}  // namespace orvane
