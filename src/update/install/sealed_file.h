// SPDX-License-Identifier: MIT
// Verified bytes handed to a program with administrator rights, so that
// nobody can change them in between: an anonymous memory file, sealed
// against every change and compared with the verified bytes after sealing.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

#include "update/update_error.h"

namespace orvane {

// An anonymous memory file (memfd) holding fixed bytes, sealed against
// writing, shrinking, growing and further sealing. The file is reachable
// through /proc/<pid>/fd/<n> from the moment it exists, so another process
// of the same user could write to it before the seals are on; create()
// therefore compares the sealed contents with the bytes it was given, and
// what it returns can no longer differ from them. Readers get it as a
// descriptor (see fd()), never by a path that names this process. Neither
// copyable nor movable. Thread: one thread at a time.
class SealedFile {
 public:
  // Makes the file under `name` (shown only in /proc listings), writes
  // `bytes`, seals it and checks the sealed contents against `bytes`.
  // IoFailure (the OS description) when a step fails; IoFailure "the sealed
  // copy differs from the verified package" when the contents were changed
  // before the seals were on.
  static UpdateResult<std::unique_ptr<SealedFile>> create(std::string_view name,
                                                          std::span<const unsigned char> bytes);
  ~SealedFile();
  SealedFile(const SealedFile&) = delete;
  SealedFile& operator=(const SealedFile&) = delete;

  // The descriptor (close-on-exec, owned by this object). A child gets its
  // own read-only opening of it (see ChildStreams::in_file), which reads
  // from the start and stays valid when this process is gone.
  int fd() const { return fd_; }
  std::size_t size() const { return size_; }

 private:
  SealedFile(int fd, std::size_t size) : fd_(fd), size_(size) {}
  int fd_;
  std::size_t size_;
};

// While it lives, other processes of the same user can neither open this
// process's descriptors through /proc/<pid>/fd nor attach to it; the
// previous setting comes back on destruction. Only root can reach the
// sealed package meanwhile. Thread: any (the setting is process-wide).
class NoSameUserAccess {
 public:
  NoSameUserAccess();
  ~NoSameUserAccess();
  NoSameUserAccess(const NoSameUserAccess&) = delete;
  NoSameUserAccess& operator=(const NoSameUserAccess&) = delete;

 private:
  int previous_;
};

}  // namespace orvane
