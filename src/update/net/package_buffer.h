// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "update/update_error.h"

namespace orvane {

// Where a PackageBuffer keeps its bytes.
enum class PackageBacking {
  // An anonymous memory file (memfd). Until seal() the process is not
  // dumpable, so no other process of the user can open the file through
  // /proc/<pid>/fd (nor read or write this process's memory); seal() sets
  // every seal, so the file can then be handed to another process by path or
  // descriptor and nobody, this process included, can change it.
  MemoryFile,
  // Plain private memory, where a memory file cannot be made.
  PrivateMemory,
};

// The bytes of one update package, received once and never copied: they
// are written straight into their final place and read through one mapping
// reserved up front for `capacity` bytes, so the bytes stay at one address
// from the first to the last, and a body of unknown length peaks at its own
// size, not at a doubling buffer's. Movable, not copyable; the mapping and
// descriptor are released on destruction.
//
// REQUIRES: at most one unsealed MemoryFile buffer exists at a time (the
// updater receives one package at a time): each restores, when it is sealed
// or destroyed, the dumpable state it found.
//
// Threads: one thread appends; other threads may read bytes().first(n) for
// any n the appending thread has published to them after append() returned.
class PackageBuffer {
 public:
  // Reserves room for up to `capacity` bytes (nothing is allocated until
  // written). `backing` MemoryFile falls back to PrivateMemory where the
  // kernel has no memory files. IoFailure (the OS description) when no
  // memory can be reserved.
  static UpdateResult<PackageBuffer> create(std::uint64_t capacity,
                                            PackageBacking backing = PackageBacking::MemoryFile);
  PackageBuffer(PackageBuffer&& other) noexcept;
  PackageBuffer& operator=(PackageBuffer&& other) noexcept;
  PackageBuffer(const PackageBuffer&) = delete;
  PackageBuffer& operator=(const PackageBuffer&) = delete;
  ~PackageBuffer();

  // Copies `chunk` after the bytes held. IoFailure when it would pass the
  // capacity, when the memory file cannot take it (no memory left), or after
  // seal().
  UpdateResult<std::monostate> append(std::span<const unsigned char> chunk);

  // Freezes the bytes: a memory file gets every seal (no write, no growth,
  // no shrinking, no further seal), private memory becomes read-only; the
  // process is dumpable again if it was before. bytes() keeps its address.
  // IoFailure when sealing fails or the memory file is not exactly the bytes
  // appended; bytes() is then empty. Appends fail afterwards.
  UpdateResult<std::monostate> seal();

  // The bytes appended; empty after a failed seal().
  std::span<const unsigned char> bytes() const {
    return data_ != nullptr ? std::span<const unsigned char>(data_, size_)
                            : std::span<const unsigned char>();
  }
  std::size_t size() const { return size_; }
  bool sealed() const { return sealed_; }
  PackageBacking backing() const {
    return fd_ >= 0 ? PackageBacking::MemoryFile : PackageBacking::PrivateMemory;
  }
  // The memory file's descriptor (close-on-exec; owned by this object), or -1
  // for private memory. After seal(), a reader given it (or
  // /proc/<pid>/fd/<fd>) reads exactly bytes().
  int fd() const { return fd_; }

 private:
  PackageBuffer() = default;
  void release();
  void restore_dumpable();

  int fd_ = -1;
  unsigned char* data_ = nullptr;
  std::size_t mapped_ = 0;  // length of the mapping at data_
  std::size_t size_ = 0;    // bytes appended
  std::uint64_t capacity_ = 0;
  int dumpable_before_ = -1;  // to restore after seal(); -1: nothing to restore
  bool sealed_ = false;
};

}  // namespace orvane
