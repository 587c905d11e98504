// SPDX-License-Identifier: MIT
#include "update/install/package_kind.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "update/install/process.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

// SetUp looks for this text in the built probe. Its offset fixes where the code bytes start (after
// kPackageMarkerPrefix) and where they end (after kUnmarked).
constexpr std::string_view kUnmarked = "ORVANE_PACKAGE_KIND_TAG:UNK";

// Only an exact whole string parses. Case, length, the separator and a leading extra byte all
// break it, and "UNK" maps to Unknown just as malformed text does.
TEST(PackageKindTest, MarkerTextParsesOnlyWhenWhole) {
  struct Case {
    std::string_view marker;
    PackageKind expected;
  };
  static const Case kCases[] = {
      {"ORVANE_PACKAGE_KIND_TAG:DEB", PackageKind::Deb},
      {"ORVANE_PACKAGE_KIND_TAG:RPM", PackageKind::Rpm},
      {"ORVANE_PACKAGE_KIND_TAG:APP", PackageKind::AppImage},
      {"ORVANE_PACKAGE_KIND_TAG:UNK", PackageKind::Unknown},
      {"ORVANE_PACKAGE_KIND_TAG:deb", PackageKind::Unknown},
      {"ORVANE_PACKAGE_KIND_TAG:DE", PackageKind::Unknown},
      {"ORVANE_PACKAGE_KIND_TAG:DEBX", PackageKind::Unknown},
      {"ORVANE_PACKAGE_KIND_TAG:", PackageKind::Unknown},
      {"ORVANE_PACKAGE_KIND_TAG;DEB", PackageKind::Unknown},
      {"XORVANE_PACKAGE_KIND_TAG:DEB", PackageKind::Unknown},
      {"", PackageKind::Unknown},
  };
  for (const Case& c : kCases) {
    // Streaming the marker makes a failure name the case that broke.
    EXPECT_EQ(parse_package_marker(c.marker), c.expected) << "marker: " << c.marker;
  }
}

// Runs a program and returns its exit code and standard output.
struct RunResult {
  int code = -1;
  std::string out;
};

// Stdin is null, stdout is piped and stderr is inherited. The result keeps code -1 when the spawn
// fails, the wait fails or the child does not exit normally.
RunResult run(const std::vector<std::string>& argv) {
  RunResult result;
  auto child = Child::spawn(argv, ChildStreams{ChildStream::Null, ChildStream::Pipe,
                                               ChildStream::Inherit});
  if (!child.ok()) {
    ADD_FAILURE() << argv[0] << ": " << child.error().to_string();
    return result;
  }
  // Stdout is drained before waiting, so a child that fills the pipe cannot block the wait.
  auto read = child.value().read_stdout([&](std::string_view piece) { result.out += piece; });
  EXPECT_TRUE(read.ok());
  auto exit = child.value().wait();
  if (exit.ok() && exit.value().exited) result.code = exit.value().code;
  return result;
}

// Returns "" when the file cannot be opened, because the stream iterators then yield nothing.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The probe is a small program whose package kind is read by the same code
// as the product's; the tests mark copies of it and run them.
class PackageMarkerTest : public ::testing::Test {
 protected:
  // A failed ASSERT here stops the test before its body runs.
  void SetUp() override {
    ASSERT_TRUE(fs::exists(probe_)) << probe_ << " is not built";
    original_ = read_file(probe_);
    marker_at_ = original_.find(kUnmarked);
    ASSERT_NE(marker_at_, std::string::npos) << "the probe carries no unmarked marker";
    // Searching again from marker_at_ + 1 proves the marker occurs only once, so marker_at_ is
    // unambiguous.
    ASSERT_EQ(original_.find(kUnmarked, marker_at_ + 1), std::string::npos)
        << "the probe carries the marker twice";
  }

  // A runnable copy of the probe with `bytes` written where the marker's
  // code starts.
  fs::path copy_with_code(const std::string& name, const std::string& bytes) {
    // Replaces bytes.size() bytes with the same count, so the copy keeps its size. For example,
    // "DE\0" replaces "UNK", and "DEBX" also covers the byte after the code.
    std::string patched = original_;
    patched.replace(marker_at_ + kPackageMarkerPrefix.size(), bytes.size(), bytes);
    return copy(name, patched);
  }

  fs::path copy(const std::string& name, const std::string& bytes) {
    fs::path path = dir_.path() / name;
    write_file(path, bytes);
    // Owner read, write and execute replace the written mode, so the copy can be run.
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }

  RunResult mark(const fs::path& file, const std::string& code) {
    // The writer takes the file and the code as arguments; only its exit code and stdout are kept.
    return run({writer_.string(), file.string(), code});
  }

  const fs::path probe_ = fs::path(ORVANE_BINARY_DIR) / "tests/bin/package_kind_probe";
  const fs::path writer_ = fs::path(ORVANE_SOURCE_DIR) / "scripts/set-package-kind";
  testing::TempDir dir_;
  std::string original_;
  std::size_t marker_at_ = 0;
};

TEST_F(PackageMarkerTest, UnmarkedBuildReadsUnknown) {
  // With no argument the probe reports its own kind. With a path argument it reads the kind from
  // that file.
  EXPECT_EQ(run({probe_.string()}).out, "unknown\n");
  EXPECT_EQ(run({probe_.string(), probe_.string()}).out, "unknown\n");
}

// The compiler knows the marker's initial text; the kind must come from the
// bytes in the file, as the packaging step leaves them.
TEST_F(PackageMarkerTest, WrittenCodeChangesTheKindTheProgramReads) {
  struct Case {
    std::string code;
    std::string kind;
  };
  // Each code the writer accepts, paired with the word the probe prints for it.
  static const Case kCases[] = {{"DEB", "deb"}, {"RPM", "rpm"}, {"APP", "appimage"}};
  for (const Case& c : kCases) {
    fs::path file = copy("probe-" + c.code, original_);
    RunResult marked = mark(file, c.code);
    ASSERT_EQ(marked.code, 0) << c.code;
    EXPECT_EQ(run({file.string()}).out, c.kind + "\n") << "code " << c.code;
    // Reading the marked file through the unmarked probe shows the kind lies in the file's bytes.
    EXPECT_EQ(run({probe_.string(), file.string()}).out, c.kind + "\n")
        << "code " << c.code << " read from the file";
    std::string bytes = read_file(file);
    // The size must be unchanged, the bytes up to the code start must match and everything after
    // the old marker must match. Only the code bytes may differ.
    ASSERT_EQ(bytes.size(), original_.size()) << c.code;
    EXPECT_EQ(bytes.compare(0, marker_at_ + kPackageMarkerPrefix.size(), original_, 0,
                            marker_at_ + kPackageMarkerPrefix.size()),
              0)
        << c.code << ": bytes before the code changed";
    EXPECT_EQ(bytes.substr(marker_at_ + kUnmarked.size()),
              original_.substr(marker_at_ + kUnmarked.size()))
        << c.code << ": bytes after the code changed";
  }
}

TEST_F(PackageMarkerTest, AnyOtherCodeReadsUnknown) {
  struct Case {
    std::string name;
    std::string bytes;
  };
  static const Case kCases[] = {
      {"lower-case", "deb"},
      {"other-letters", "XYZ"},
      {"cut-short", std::string("DE\0", 3)},
      {"longer", "DEBX"},  // overwrites the terminating NUL
  };
  for (const Case& c : kCases) {
    fs::path file = copy_with_code("probe-" + c.name, c.bytes);
    EXPECT_EQ(run({file.string()}).out, "unknown\n") << c.name;
  }
}

TEST_F(PackageMarkerTest, WriterChangesNothingUnlessTheUnmarkedTextOccursOnce) {
  // The original already holds the marker once, so appending the text and a NUL makes two
  // occurrences.
  std::string twice = original_ + std::string(kUnmarked) + '\0';
  struct Case {
    std::string name;
    std::string bytes;
    std::string code;
  };
  // Covers a file with no marker, one with two, one whose marker is already set, and codes the
  // writer does not know.
  const Case cases[] = {
      {"no-marker", std::string(4096, 'x'), "DEB"},
      {"two-markers", twice, "DEB"},
      {"already-marked", original_.substr(0, marker_at_) + "ORVANE_PACKAGE_KIND_TAG:RPM" +
                             original_.substr(marker_at_ + kUnmarked.size()),
       "DEB"},
      {"unknown-code", original_, "XYZ"},
      {"lower-case-code", original_, "deb"},
  };
  for (const Case& c : cases) {
    fs::path file = copy("file-" + c.name, c.bytes);
    // The writer must exit non-zero, and the file must stay byte-for-byte what was written.
    EXPECT_NE(mark(file, c.code).code, 0) << c.name;
    EXPECT_TRUE(read_file(file) == c.bytes) << c.name << ": the file was changed";
  }
}

}  // namespace
}  // namespace orvane
