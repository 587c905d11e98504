// SPDX-License-Identifier: MIT
// Bytes handed to another process by path, so that nobody can change them in
// between: an anonymous memory file, sealed against every change.
#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

#include "update/update_error.h"

namespace orvane {

// An anonymous memory file (memfd) holding fixed bytes, sealed against
// writing, shrinking, growing and further sealing. Any process that may look
// into this one (root, or the same user) opens it through path(); none can
// alter it, not even this process. The file lives as long as this object:
// keep it until every reader has ended. Neither copyable nor movable.
// Thread: one thread at a time.
class SealedFile {
 public:
  // Makes the file under `name` (shown only in /proc listings), writes
  // `bytes` and seals it. IoFailure (the OS description) when any step fails.
  static UpdateResult<std::unique_ptr<SealedFile>> create(std::string_view name,
                                                          std::span<const unsigned char> bytes);
  ~SealedFile();
  SealedFile(const SealedFile&) = delete;
  SealedFile& operator=(const SealedFile&) = delete;

  // "/proc/<pid of this process>/fd/<descriptor>": opening it opens the
  // sealed file afresh, from its start.
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit SealedFile(int fd);
  int fd_;
  std::filesystem::path path_;
};

}  // namespace orvane
