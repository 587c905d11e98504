// SPDX-License-Identifier: MIT
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <span>
#include <string>

namespace orvane::bench {

// A whole file mapped read-only: the package bytes as the updater holds them,
// without a copy made only to hand them over.
class MappedFile {
 public:
  // On any failure error_ holds the path and the system error, and data_ stays null with size_ 0.
  // An empty file is not mapped, since mmap refuses a zero length; ok() is then true and bytes()
  // is an empty span. The descriptor is closed whether or not mapping succeeded, and an existing
  // mapping outlives it.
  explicit MappedFile(const char* path) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      error_ = std::string(path) + ": " + std::strerror(errno);
      return;
    }
    struct stat info;
    if (::fstat(fd, &info) != 0) {
      error_ = std::string(path) + ": " + std::strerror(errno);
    } else if (info.st_size > 0) {
      size_ = static_cast<std::size_t>(info.st_size);
      // MAP_PRIVATE with PROT_READ means nothing done through this mapping can reach the file.
      void* data = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
      if (data == MAP_FAILED) {
        error_ = std::string(path) + ": " + std::strerror(errno);
        size_ = 0;
      } else {
        data_ = static_cast<const unsigned char*>(data);
        ::madvise(data, size_, MADV_SEQUENTIAL);
      }
    }
    ::close(fd);
  }
  // Unmaps only what the constructor actually mapped, with the same length.
  ~MappedFile() {
    if (data_ != nullptr) ::munmap(const_cast<unsigned char*>(data_), size_);
  }
  // Copying is deleted because two copies would unmap the same region twice.
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  // The span points into the mapping, so it is valid only while this object lives.
  std::span<const unsigned char> bytes() const { return {data_, size_}; }

 private:
  const unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
  std::string error_;
};

}  // namespace orvane::bench
