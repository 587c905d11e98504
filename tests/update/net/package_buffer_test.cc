// SPDX-License-Identifier: MIT
#include "update/net/package_buffer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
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

// What another process could do with the memory file through
// /proc/<pid>/fd; each a bit in the exit status of the probing child.
enum Probe { kOpened = 1, kWrote = 2, kGrew = 4, kReadBack = 8 };

// Runs in a child process: opens /proc/<pid>/fd/<fd> read-write (else
// read-only) and tries to change the file; with `expected` also compares
// what it reads.
int probe(pid_t pid, int fd, const Bytes* expected) {
  const std::string path = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
  int result = 0;
  int other = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (other < 0) other = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (other < 0) return result;
  result |= kOpened;
  const unsigned char zeros[16] = {};
  if (pwrite(other, zeros, sizeof zeros, 0) == static_cast<ssize_t>(sizeof zeros)) {
    result |= kWrote;
  }
  void* writable = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, other, 0);
  if (writable != MAP_FAILED) {
    result |= kWrote;
    munmap(writable, 4096);
  }
  if (ftruncate(other, 1 << 20) == 0) result |= kGrew;
  if (expected != nullptr) {
    Bytes read_back(expected->size() + 1);
    const ssize_t got = pread(other, read_back.data(), read_back.size(), 0);
    read_back.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    if (read_back == *expected) result |= kReadBack;
  }
  close(other);
  return result;
}

int run_child(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Another process of the same user looks for the package while it arrives
// (when it could change bytes the digest has passed) and after the seal
// (when it could change what root is about to read). Run as an unprivileged
// user, as the program is: root passes every such check by design.
TEST(PackageBufferTest, OtherProcessesOfTheUserCanNeitherReachNorChangeThePackage) {
  const Bytes package = sample(3 * 4096 + 100);
  const int outcome = run_child([&package]() -> int {
    // The owner of the package: an ordinary user, dumpable as processes are.
    if (geteuid() == 0 && (setresgid(65534, 65534, 65534) != 0 ||
                           setresuid(65534, 65534, 65534) != 0)) {
      return 100;
    }
    if (prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) != 0) return 101;
    auto buffer = PackageBuffer::create(1 << 20);
    if (!buffer || buffer->backing() != PackageBacking::MemoryFile) return 102;
    if (!buffer->append(std::span(package).first(5000))) return 103;
    if (prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0) return 104;
    const pid_t owner = getpid();
    const int fd = buffer->fd();
    if (run_child([&] { return probe(owner, fd, nullptr); }) != 0) return 105;
    if (!buffer->append(std::span(package).subspan(5000)) || !buffer->seal()) return 106;
    if (prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 1) return 107;
    if (run_child([&] { return probe(owner, fd, &package); }) != (kOpened | kReadBack)) {
      return 108;
    }
    if (!std::ranges::equal(buffer->bytes(), package)) return 109;
    return 0;
  });
  // 105: reached before the seal; 107: left undumpable; 108: changed after it.
  EXPECT_EQ(outcome, 0);
}

// The descriptor is close-on-exec: a started program (a privilege prompt,
// say) never inherits the package. A failed create or a destroyed buffer
// leaves the process dumpable as it was.
TEST(PackageBufferTest, DescriptorIsNotInheritedAndDumpableStateComesBack) {
  ASSERT_EQ(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 1);
  {
    auto buffer = PackageBuffer::create(4096);
    ASSERT_TRUE(buffer.ok()) << buffer.error().to_string();
    ASSERT_EQ(buffer->backing(), PackageBacking::MemoryFile);
    EXPECT_NE(fcntl(buffer->fd(), F_GETFD) & FD_CLOEXEC, 0);
    EXPECT_EQ(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
    PackageBuffer moved = std::move(*buffer);  // the duty moves with the file
    EXPECT_EQ(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
  }
  EXPECT_EQ(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 1);
}

}  // namespace
}  // namespace orvane
