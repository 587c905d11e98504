// SPDX-License-Identifier: MIT
#include "update/install/sealed_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "update/install/install_test_util.h"

namespace orvane {
namespace {

using testing::read_file;

TEST(SealedFileTest, HoldsTheBytesAndRefusesEveryChange) {
  const std::vector<unsigned char> bytes = testing::as_bytes("!<arch>\ndebian-binary   x");
  auto file = SealedFile::create("package.deb", bytes);
  ASSERT_TRUE(file.ok()) << file.error().to_string();
  const std::filesystem::path path = "/proc/self/fd/" + std::to_string((*file)->fd());
  EXPECT_EQ(std::filesystem::read_symlink(path), "/memfd:package.deb (deleted)");
  EXPECT_EQ((*file)->size(), bytes.size());
  // Every open reads it whole from the start.
  EXPECT_EQ(testing::as_bytes(read_file(path)), bytes);
  EXPECT_EQ(testing::as_bytes(read_file(path)), bytes);

  struct Change {
    const char* name;
    int flags;
    bool write;
  };
  static const Change kChanges[] = {
      {"overwrite", O_WRONLY, true},
      {"append", O_WRONLY | O_APPEND, true},
      {"truncate on open", O_WRONLY | O_TRUNC, false},
      {"read-write", O_RDWR, true},
  };
  for (const Change& change : kChanges) {
    SCOPED_TRACE(change.name);
    int fd = ::open(path.c_str(), change.flags | O_CLOEXEC);
    if (fd >= 0 && change.write) {
      EXPECT_LT(::write(fd, "evil", 4), 0);
      EXPECT_EQ(errno, EPERM);
    }
    if (fd >= 0) {
      EXPECT_NE(::ftruncate(fd, 0), 0);
      EXPECT_NE(::ftruncate(fd, 1 << 20), 0);
      EXPECT_EQ(::fcntl(fd, F_GET_SEALS),
                F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL);
      ::close(fd);
    }
  }
  EXPECT_EQ(testing::as_bytes(read_file(path)), bytes);

  const int fd = (*file)->fd();
  file = SealedFile::create("other", {});
  EXPECT_TRUE(fcntl(fd, F_GETFD) < 0 || std::filesystem::read_symlink(path) !=
                                             "/memfd:package.deb (deleted)")
      << "the first file is closed with its owner";
}

// While the guard lives, the process is closed to other processes of the
// same user (its /proc entries belong to root); afterwards it is open again.
TEST(SealedFileTest, NoSameUserAccessClosesTheProcessForItsLifetime) {
  ASSERT_EQ(prctl(PR_SET_DUMPABLE, 1, 0, 0, 0), 0);
  {
    NoSameUserAccess guard;
    EXPECT_EQ(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
  }
  EXPECT_EQ(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 1);
}

// Another thread keeps opening every memory file of this process by its
// /proc path and writing over its start, as another process of the same
// user could before the seals are on. Whatever create() hands back holds
// exactly the given bytes; a copy that was changed in time is refused.
TEST(SealedFileTest, ChangesBeforeTheSealsAreCaught) {
  const std::vector<unsigned char> bytes(8 << 20, 'p');
  std::atomic<bool> stop{false};
  std::atomic<int> overwrites{0};
  std::thread writer([&] {
    while (!stop.load()) {
      std::error_code ignored;
      for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ignored)) {
        std::error_code unreadable;
        auto target = std::filesystem::read_symlink(entry.path(), unreadable);
        if (unreadable || target.string().rfind("/memfd:race.deb", 0) != 0) continue;
        int fd = ::open(entry.path().c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) continue;
        if (::pwrite(fd, "evil", 4, 0) == 4) overwrites.fetch_add(1);
        ::close(fd);
      }
    }
  });
  int refused = 0;
  for (int round = 0; round < 20; ++round) {
    auto file = SealedFile::create("race.deb", bytes);
    if (!file.ok()) {
      EXPECT_EQ(file.error().to_string(),
                "IoFailure: the sealed copy differs from the verified package");
      ++refused;
      continue;
    }
    std::vector<unsigned char> held(bytes.size());
    ASSERT_EQ(::pread((*file)->fd(), held.data(), held.size(), 0),
              static_cast<ssize_t>(held.size()));
    EXPECT_TRUE(held == bytes) << "round " << round << ": a changed copy was handed out";
  }
  stop.store(true);
  writer.join();
  ::testing::Test::RecordProperty("overwrites", overwrites.load());
  ::testing::Test::RecordProperty("refused", refused);
}

// Runs in a child of the death test: under a 16-byte file size limit the
// write of 64 bytes fails.
[[noreturn]] void create_under_file_size_limit() {
  rlimit limit{16, 16};
  signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &limit);
  auto file = SealedFile::create("package.deb", std::vector<unsigned char>(64, 'x'));
  bool as_expected = !file.ok() && file.error().kind == UpdateErrorKind::IoFailure &&
                     file.error().message == "File too large";
  _exit(as_expected ? 0 : 1);
}

// A write that the system refuses fails the whole file with the OS
// description.
TEST(SealedFileTest, FailedWriteIsAnIoFailure) {
  EXPECT_EXIT(create_under_file_size_limit(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orvane
