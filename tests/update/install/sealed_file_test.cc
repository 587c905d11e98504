// SPDX-License-Identifier: MIT
#include "update/install/sealed_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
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
