// SPDX-License-Identifier: MIT
#include "update/net/package_buffer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvane {
namespace {

using Bytes = std::vector<unsigned char>;

Bytes sample(std::size_t size, unsigned seed = 1) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<unsigned char>(((i + seed) * 2654435761u) >> 13);
  }
  return bytes;
}

const char* name_of(PackageBacking backing) {
  return backing == PackageBacking::MemoryFile ? "memory file" : "private memory";
}

// Another descriptor of the buffer's memory file, opened by path as another
// process of the user could open it.
int reopen(const PackageBuffer& buffer, int flags) {
  const std::string path = "/proc/self/fd/" + std::to_string(buffer.fd());
  return open(path.c_str(), flags | O_CLOEXEC);
}

TEST(PackageBufferTest, AppendsInPlaceUpToTheCapacityAndSealsTheBytes) {
  const Bytes package = sample(300 * 1024 + 5);
  for (PackageBacking backing : {PackageBacking::MemoryFile, PackageBacking::PrivateMemory}) {
    SCOPED_TRACE(name_of(backing));
    auto buffer = PackageBuffer::create(package.size(), backing);
    ASSERT_TRUE(buffer.ok()) << buffer.error().to_string();
    EXPECT_EQ(buffer->backing(), backing);
    const unsigned char* start = buffer->bytes().data();
    // Uneven pieces, empty ones among them: the bytes never move, so a
    // reader on another thread may follow the writer.
    std::size_t at = 0;
    for (std::size_t piece : {0u, 1u, 16384u, 0u, 7u, 65536u, 100000u}) {
      ASSERT_TRUE(buffer->append(std::span(package).subspan(at, piece)).ok());
      at += piece;
      EXPECT_EQ(buffer->bytes().data(), start);
    }
    ASSERT_TRUE(buffer->append(std::span(package).subspan(at)).ok());
    EXPECT_TRUE(std::ranges::equal(buffer->bytes(), package));

    // One byte past the capacity is refused and changes nothing.
    const unsigned char extra = 0;
    auto over = buffer->append(std::span(&extra, 1));
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().kind, UpdateErrorKind::IoFailure);
    EXPECT_EQ(buffer->size(), package.size());

    ASSERT_TRUE(buffer->seal().ok());
    EXPECT_TRUE(buffer->sealed());
    EXPECT_TRUE(std::ranges::equal(buffer->bytes(), package));
    EXPECT_FALSE(buffer->append(std::span(&extra, 0)).ok());

    // Moving hands over the same bytes.
    PackageBuffer moved = std::move(*buffer);
    EXPECT_TRUE(std::ranges::equal(moved.bytes(), package));
    EXPECT_TRUE(buffer->bytes().empty());
  }
}

// Before the seal, another process of the user may open the memory file
// through /proc; it must not be able to change a byte that was (or will be)
// hashed, by any route the kernel offers. After the seal, a reader sees
// exactly the package.
TEST(PackageBufferTest, MemoryFileCannotBeChangedFromOutsideAndReadsBackSealed) {
  const Bytes package = sample(3 * 4096 + 100);
  auto buffer = PackageBuffer::create(1 << 20);
  ASSERT_TRUE(buffer.ok()) << buffer.error().to_string();
  if (buffer->backing() != PackageBacking::MemoryFile) {
    GTEST_SKIP() << "this kernel has no F_SEAL_FUTURE_WRITE; private memory is used";
  }
  ASSERT_TRUE(buffer->expect(package.size()).ok());
  ASSERT_TRUE(buffer->append(std::span(package).first(5000)).ok());
  // Close-on-exec: a started program (a privilege prompt, say) never
  // inherits the package.
  EXPECT_NE(fcntl(buffer->fd(), F_GETFD) & FD_CLOEXEC, 0);

  const int other = reopen(*buffer, O_RDWR);
  ASSERT_GE(other, 0) << std::strerror(errno);
  struct Attempt {
    const char* name;
    int result;
  };
  const unsigned char zeros[16] = {};
  void* writable = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, other, 0);
  const Attempt attempts[] = {
      {"write", static_cast<int>(pwrite(other, zeros, sizeof zeros, 0))},
      {"writable shared mapping", writable == MAP_FAILED ? -1 : 0},
      {"shrink", ftruncate(other, 100)},
      {"punch a hole",
       fallocate(other, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, 4096)},
  };
  for (const Attempt& attempt : attempts) EXPECT_EQ(attempt.result, -1) << attempt.name;
  if (writable != MAP_FAILED) munmap(writable, 4096);

  ASSERT_TRUE(buffer->append(std::span(package).subspan(5000)).ok());
  ASSERT_TRUE(buffer->seal().ok());
  EXPECT_TRUE(std::ranges::equal(buffer->bytes(), package));
  EXPECT_EQ(fcntl(buffer->fd(), F_GET_SEALS) & (F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SEAL),
            F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SEAL);

  // A reader given the descriptor's path reads the package, whole.
  const int reader = reopen(*buffer, O_RDONLY);
  ASSERT_GE(reader, 0);
  Bytes read_back(package.size() + 10);
  const ssize_t got = pread(reader, read_back.data(), read_back.size(), 0);
  ASSERT_EQ(got, static_cast<ssize_t>(package.size()));
  read_back.resize(package.size());
  EXPECT_EQ(read_back, package);
  close(reader);
  close(other);
}

// Growing is the one change an outside process could still make before the
// seal; bytes beyond the package would reach whoever reads the file, so the
// seal refuses such a file.
TEST(PackageBufferTest, SealRefusesAMemoryFileGrownFromOutside) {
  auto buffer = PackageBuffer::create(1 << 20);
  ASSERT_TRUE(buffer.ok()) << buffer.error().to_string();
  if (buffer->backing() != PackageBacking::MemoryFile) {
    GTEST_SKIP() << "this kernel has no F_SEAL_FUTURE_WRITE; private memory is used";
  }
  const Bytes package = sample(1000);
  ASSERT_TRUE(buffer->append(package).ok());
  const int other = reopen(*buffer, O_RDWR);
  ASSERT_GE(other, 0);
  ASSERT_EQ(ftruncate(other, 2000), 0);
  close(other);
  auto sealed = buffer->seal();
  ASSERT_FALSE(sealed.ok());
  EXPECT_EQ(sealed.error().kind, UpdateErrorKind::IoFailure);
  EXPECT_NE(sealed.error().message.find("changed by another process"), std::string::npos)
      << sealed.error().message;
  EXPECT_TRUE(buffer->bytes().empty());
}

}  // namespace
}  // namespace orvane
