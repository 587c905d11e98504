// SPDX-License-Identifier: MIT
#include "update/install/process.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/cancel.h"
#include "support/temp_dir.h"

namespace orvane {
namespace {

std::string capture(const std::vector<std::string>& argv, ChildExit* exit = nullptr) {
  auto child = Child::spawn(argv, ChildStreams{ChildStream::Null, ChildStream::Pipe,
                                               ChildStream::Inherit});
  EXPECT_TRUE(child.ok()) << child.error().to_string();
  if (!child.ok()) return {};
  std::string out;
  auto read = child->read_stdout([&out](std::string_view piece) { out.append(piece); });
  EXPECT_TRUE(read.ok());
  auto ended = child->wait();
  EXPECT_TRUE(ended.ok());
  if (exit != nullptr && ended.ok()) *exit = *ended;
  return out;
}

TEST(ProcessTest, ArgumentsReachTheProgramVerbatimWithoutAShell) {
  testing::TempDir dir;
  const std::string marker = (dir.path() / "touched").string();
  const std::vector<std::string> args = {"$(touch " + marker + ")", "*", "a b", "", "x;y|z"};
  std::vector<std::string> argv = {"/usr/bin/printf", "[%s]"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string expected;
  for (const auto& arg : args) expected += "[" + arg + "]";
  EXPECT_EQ(capture(argv), expected);
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(ProcessTest, ExitStatusAndSignalAreReported) {
  ChildExit exit;
  capture({"/bin/sh", "-c", "exit 3"}, &exit);
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.code, 3);
  EXPECT_FALSE(exit.success());
  capture({"/bin/sh", "-c", "kill -TERM $$"}, &exit);
  EXPECT_FALSE(exit.exited);
  EXPECT_FALSE(exit.success());
  capture({"/bin/true"}, &exit);
  EXPECT_TRUE(exit.success());
}

// Programs are named by absolute path; a bare name is never looked up on
// PATH, even when PATH holds a program of that name.
TEST(ProcessTest, MissingOrUnqualifiedProgramIsAnIoFailure) {
  struct Case {
    const char* program;
    const char* error;
  };
  static const Case kCases[] = {
      {"/nonexistent/orvane-no-such-program-here", "IoFailure: No such file or directory"},
      {"true", "IoFailure: Invalid argument"},
      {"bin/true", "IoFailure: Invalid argument"},
      {"", "IoFailure: Invalid argument"},
  };
  for (const Case& c : kCases) {
    auto child = Child::spawn({c.program}, ChildStreams{});
    ASSERT_FALSE(child.ok()) << c.program;
    EXPECT_EQ(child.error().to_string(), c.error) << c.program;
  }
}

// A child's standard input from a file of ours is its own read-only opening:
// it reads from the start, whatever our offset, and cannot write.
TEST(ProcessTest, StandardInputFromAFileIsAFreshReadOnlyOpening) {
  testing::TempDir dir;
  const std::filesystem::path file = dir.path() / "input";
  {
    int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "package bytes", 13), 13);
    close(fd);
  }
  int fd = open(file.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(lseek(fd, 8, SEEK_SET), 8);  // our offset is not the child's
  ChildStreams streams(ChildStream::File, ChildStream::Pipe, ChildStream::Null);
  streams.in_file = fd;
  auto child = Child::spawn(
      {"/bin/sh", "-c", "cat; if printf x >&0 2>/dev/null; then echo writable; fi"}, streams);
  ASSERT_TRUE(child.ok()) << child.error().to_string();
  std::string out;
  ASSERT_TRUE(child->read_stdout([&out](std::string_view piece) { out.append(piece); }).ok());
  ASSERT_TRUE(child->wait().ok());
  close(fd);
  EXPECT_EQ(out, "package bytes");
}

// A child that closes its input while a large write is under way: the write
// fails with EPIPE instead of SIGPIPE ending this process.
TEST(ProcessTest, WritingToAChildThatStoppedReadingFailsCleanly) {
  auto child = Child::spawn({"/bin/sh", "-c", "exec 0<&-; exit 0"},
                            ChildStreams{ChildStream::Pipe, ChildStream::Null, ChildStream::Null});
  ASSERT_TRUE(child.ok()) << child.error().to_string();
  const std::string big(4 << 20, 'x');
  auto wrote = child->write_stdin(std::span<const char>(big.data(), big.size()));
  ASSERT_FALSE(wrote.ok());
  EXPECT_EQ(wrote.error().to_string(), "IoFailure: Broken pipe");
  auto ended = child->wait();
  ASSERT_TRUE(ended.ok());
  EXPECT_TRUE(ended->success());
}

TEST(ProcessTest, OnlyStandardStreamsAreInherited) {
  // A descriptor opened without close-on-exec must not reach the child:
  // /proc/self/fd of the child lists 0, 1, 2 and the descriptor ls itself
  // opens to read the directory.
  int stray = open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 3);
  std::string listing = capture({"/bin/ls", "/proc/self/fd"});
  close(stray);
  std::vector<std::string> fds;
  std::size_t start = 0;
  while (start < listing.size()) {
    std::size_t end = listing.find('\n', start);
    fds.push_back(listing.substr(start, end - start));
    start = end == std::string::npos ? listing.size() : end + 1;
  }
  ASSERT_GE(fds.size(), 3u);
  EXPECT_LE(fds.size(), 4u) << listing;
}

// A raised token kills a child that would run for a long time, whether the
// caller waits for its output or for its end; nothing waits for it to finish.
TEST(ProcessTest, CancellationKillsTheChildWhileReadingOrWaiting) {
  for (bool reading : {true, false}) {
    SCOPED_TRACE(reading ? "reading" : "waiting");
    CancelToken token;
    auto child = Child::spawn({"/bin/sh", "-c", "sleep 60"},
                              ChildStreams{ChildStream::Null,
                                           reading ? ChildStream::Pipe : ChildStream::Null,
                                           ChildStream::Null},
                              &token);
    ASSERT_TRUE(child.ok()) << child.error().to_string();
    const auto started = std::chrono::steady_clock::now();
    std::thread canceller([&token] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      token.cancel();
    });
    if (reading) {
      auto read = child->read_stdout([](std::string_view) {});
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error().to_string(), "IoFailure: Operation canceled");
    }
    auto ended = child->wait();
    canceller.join();
    ASSERT_TRUE(ended.ok());
    EXPECT_FALSE(ended->exited) << "the child ended by itself";
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  }
}

}  // namespace
}  // namespace orvane
