// SPDX-License-Identifier: MIT
#include "shell/file_drop.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/mman.h>
#include <sys/un.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace orvane {
namespace {

// Writes in binary mode so that CR, LF and NUL bytes reach the file unchanged; the stream is
// closed when `out` leaves scope, so the file is complete before any caller reads it.
void write_file(const std::filesystem::path& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary);
  out << contents;
}

// Each case pairs a text/uri-list with the local paths expected from it. CRLF or bare LF line
// ends, comment lines, blank lines and surrounding spaces are accepted, percent escapes are
// decoded, and an empty or "localhost" host counts as local. A line naming another host, another
// scheme or a relative path yields nothing, while the other lines of the same list still count.
TEST(FileDropTest, UriListYieldsOnlyLocalFilePaths) {
  struct Case {
    const char* uri_list;
    std::vector<std::string> paths;
  };
  static const Case kCases[] = {
      {"file:///home/u/card.png\r\n", {"/home/u/card.png"}},
      {"file:///home/u/card.png", {"/home/u/card.png"}},
      {"file:///a\nfile:///b\r\n", {"/a", "/b"}},
      {"# comment\r\nfile:///a\r\n\r\n", {"/a"}},
      {"  file:///a  \r\n", {"/a"}},
      {"file:///home/u/identity%20card.png\r\n", {"/home/u/identity card.png"}},
      {"file://localhost/a\r\n", {"/a"}},
      // A file of another machine, and addresses that name no file.
      {"file://otherhost/a\r\n", {}},
      {"https://example.org/card.png\r\n", {}},
      {"relative/card.png\r\n", {}},
      {"", {}},
      {"https://example.org/\r\nfile:///a\r\n", {"/a"}},
  };
  for (const Case& test : kCases) {
    EXPECT_EQ(local_paths_from_uri_list(test.uri_list), test.paths) << test.uri_list;
  }
}

TEST(FileDropTest, ReadsRegularFilesAndSkipsTheRest) {
  testing::TempDir dir;
  // The length 13 is passed because the contents hold a NUL byte; a string built from the literal
  // alone would stop at that byte.
  write_file(dir.path() / "card.png", std::string("\x89PNG\r\n\x1a\n\0data", 13));
  write_file(dir.path() / "notes.txt", "hello");
  std::filesystem::create_directory(dir.path() / "folder");
  // The four paths mix two regular files with a directory and a path that does not exist. The test
  // expects those two to be skipped rather than to fail the drop, and the results to keep the
  // order of the input.
  auto files = read_dropped_files({(dir.path() / "card.png").string(),
                                   (dir.path() / "folder").string(),
                                   (dir.path() / "missing.pdf").string(),
                                   (dir.path() / "notes.txt").string()},
                                  kMaxDroppedBytes);
  ASSERT_TRUE(files.ok()) << files.error().message;
  ASSERT_EQ(files->size(), 2u);
  EXPECT_EQ((*files)[0].name, "card.png");
  EXPECT_EQ((*files)[0].mime_type, "image/png");
  EXPECT_EQ((*files)[0].contents, std::string("\x89PNG\r\n\x1a\n\0data", 13));
  EXPECT_GT((*files)[0].modified_ms, 1.0e12);  // after 2001, in milliseconds
  EXPECT_EQ((*files)[1].name, "notes.txt");
  EXPECT_EQ((*files)[1].mime_type, "text/plain");
  EXPECT_EQ((*files)[1].contents, "hello");
}

TEST(FileDropTest, DropLargerThanTheLimitIsRefusedWhole) {
  testing::TempDir dir;
  write_file(dir.path() / "a.bin", std::string(600, 'a'));
  write_file(dir.path() / "b.bin", std::string(500, 'b'));
  std::vector<std::string> paths = {(dir.path() / "a.bin").string(),
                                    (dir.path() / "b.bin").string()};
  // The files total 600 + 500 = 1100 bytes, so a limit of 1000 refuses both together even though
  // each alone would fit. A limit equal to the total, 1100, is accepted.
  auto refused = read_dropped_files(paths, 1000);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, ShellErrorKind::Io);
  auto exact = read_dropped_files(paths, 1100);
  ASSERT_TRUE(exact.ok()) << exact.error().message;
  EXPECT_EQ(exact->size(), 2u);
}

// What the bounded reader makes of each kind of dropped path: a document is
// read, anything that is not a regular file of a real file system refuses
// the whole drop (even beside a good file) without its contents being read.
TEST(FileDropTest, ReaderRefusesAllButRegularFilesOfRealFileSystems) {
  testing::TempDir dir;
  const std::filesystem::path good = dir.path() / "good.txt";
  write_file(good, "fine");
  // With the good file beside it, "limit.bin" fills the limit exactly.
  write_file(dir.path() / "limit.bin", std::string(1996, 'l'));
  // 2001 bytes is one past the 2000-byte limit of the reads below, so this file is refused whether
  // it is read alone or beside the good file.
  write_file(dir.path() / "over.bin", std::string(2001, 'o'));
  std::filesystem::create_symlink(good, dir.path() / "link-to-good.txt");
  // The link itself sits in the temporary directory, but its target is a pseudo file; the case
  // below expects the refusal to follow the target.
  std::filesystem::create_symlink("/proc/self/environ", dir.path() / "link-to-environ");
  ASSERT_EQ(mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string sock_path = (dir.path() / "sock").string();
  // sun_path has a fixed size that must include the terminating NUL. The strict comparison leaves
  // room for it, and since `address` was zero-filled, copy() need not write the NUL itself.
  ASSERT_LT(sock_path.size(), sizeof address.sun_path);
  sock_path.copy(address.sun_path, sock_path.size());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  // Descriptors whose /proc links reach a process's files: a memfd, a
  // deleted file still open, and a file that still has its name.
  const int memfd = memfd_create("secret", MFD_CLOEXEC);
  ASSERT_GE(memfd, 0);
  ASSERT_EQ(write(memfd, "memory", 6), 6);
  const std::filesystem::path gone = dir.path() / "gone.txt";
  write_file(gone, "deleted");
  const int deleted = open(gone.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(deleted, 0);
  std::filesystem::remove(gone);
  const int named = open(good.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(named, 0);
  // Builds the /proc/self/fd path of a descriptor this test holds open. The cases expect these
  // paths, and the /proc/<pid>/fd and /proc/self/root forms that reach the same files, to be
  // refused even when the target is an ordinary named file.
  const auto fd_link = [](int fd) { return "/proc/self/fd/" + std::to_string(fd); };
  const std::string process_link = "a process's link in /proc";

  struct Case {
    std::string path;
    const char* refusal;   // part of the error message, or nullptr: read
    const char* contents;  // when read
  };
  // For a case that is read, `contents` may stay null, as for "limit.bin"; then only the size is
  // compared.
  const Case kCases[] = {
      {fd_link(memfd), process_link.c_str(), nullptr},
      {fd_link(deleted), process_link.c_str(), nullptr},
      {fd_link(named), process_link.c_str(), nullptr},
      {"/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(named),
       process_link.c_str(), nullptr},
      {"/proc/self/root" + good.string(), process_link.c_str(), nullptr},
      {good.string(), nullptr, "fine"},
      {(dir.path() / "link-to-good.txt").string(), nullptr, "fine"},
      {(dir.path() / "limit.bin").string(), nullptr, nullptr},
      {(dir.path() / "over.bin").string(), "hold more than 2000 bytes", nullptr},
      {"/proc/self/environ", "pseudo file system", nullptr},
      {"/proc/self/pagemap", "pseudo file system", nullptr},
      {"/proc/self/status", "pseudo file system", nullptr},
      {"/sys/kernel/mm/transparent_hugepage/enabled", "pseudo file system", nullptr},
      {(dir.path() / "link-to-environ").string(), "pseudo file system", nullptr},
      {(dir.path() / "fifo").string(), "not a regular file", nullptr},
      {(dir.path() / "sock").string(), "not a regular file", nullptr},
      {"/dev/null", "not a regular file", nullptr},
      {"/dev/zero", "not a regular file", nullptr},
  };
  for (const Case& test : kCases) {
    SCOPED_TRACE(test.path);
    if (!std::filesystem::exists(test.path)) continue;  // no such file on this kernel
    // Each path is tried alone and then after the good file. This shows that a refusal covers the
    // whole drop and not only the bad entry. It also shows that an accepted path counts against
    // the shared limit: "limit.bin" beside "good.txt" totals exactly 2000 bytes.
    for (const bool beside_good : {false, true}) {
      std::vector<std::string> paths = {test.path};
      if (beside_good) paths.insert(paths.begin(), good.string());
      auto files = read_dropped_files(paths, 2000);
      if (test.refusal != nullptr) {
        ASSERT_FALSE(files.ok());
        EXPECT_EQ(files.error().kind, ShellErrorKind::Io);
        EXPECT_NE(files.error().message.find(test.refusal), std::string::npos)
            << files.error().message;
      } else {
        ASSERT_TRUE(files.ok()) << files.error().message;
        ASSERT_EQ(files->size(), beside_good ? 2u : 1u);
        if (test.contents != nullptr) {
          EXPECT_EQ(files->back().contents, test.contents);
        }
        // The size is taken from the canonical path, so the symlink case is measured by the file
        // it points to.
        EXPECT_EQ(files->back().contents.size(),
                  std::filesystem::file_size(std::filesystem::canonical(test.path)));
      }
    }
  }
  // The descriptors stay open up to here so that the /proc links built from them still resolve
  // while the cases run.
  close(sock);
  close(memfd);
  close(deleted);
  close(named);
}

// A file that grows while it is read yields more bytes than its size said:
// the drop is refused rather than handed over torn.
TEST(FileDropTest, FileThatChangesWhileReadIsRefused) {
  testing::TempDir dir;
  const std::filesystem::path growing = dir.path() / "growing.log";
  // The file starts at 8 << 20 bytes (8 MiB). The writer thread then appends four bytes at a time
  // and flushes each write until `done` is set.
  write_file(growing, std::string(8 << 20, 'g'));
  std::atomic<bool> done{false};
  std::thread writer([&] {
    std::ofstream out(growing, std::ios::binary | std::ios::app);
    while (!done) out.write("more", 4).flush();
  });
  auto files = read_dropped_files({growing.string()}, kMaxDroppedBytes);
  // `done` is set only after the read has returned, so the file keeps growing during the whole
  // read. The join comes before the asserts, so the thread never outlives `growing` or the
  // temporary directory.
  done = true;
  writer.join();
  ASSERT_FALSE(files.ok());
  EXPECT_NE(files.error().message.find("changed while it was read"), std::string::npos)
      << files.error().message;
}

TEST(FileDropTest, CancelledReadHandsOverNothing) {
  testing::TempDir dir;
  write_file(dir.path() / "a.txt", "a");
  // The cancellable is cancelled before the call. The test therefore expects the exact
  // cancellation message and no files, even though a.txt exists and is readable.
  GCancellable* cancellable = g_cancellable_new();
  g_cancellable_cancel(cancellable);
  auto files = read_dropped_files({(dir.path() / "a.txt").string()}, kMaxDroppedBytes,
                                  cancellable);
  g_object_unref(cancellable);
  ASSERT_FALSE(files.ok());
  EXPECT_EQ(files.error().message, "the drop was cancelled");
}

}  // namespace
}  // namespace orvane
