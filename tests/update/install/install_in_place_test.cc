// SPDX-License-Identifier: MIT
// In-place replacement on real files: plain and tar.gz packages, the mode and
// modification-time rules, and failures that must leave the previous program
// file in place byte for byte. Tests needing a small file system mount a
// tmpfs in a private mount namespace and skip where that is not allowed.
#include <elf.h>
#include <link.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "update/install/install.h"
#include "update/install/install_test_util.h"

namespace orvane {
namespace {

using testing::CapturingSink;
using testing::directory_entry;
using testing::elf_program;
using testing::file;
using testing::list_dir;
using testing::make_tar_gz;
using testing::mode_of;
using testing::random_bytes;
using testing::read_file;
using testing::ScopedTmpfs;
using testing::symlink_entry;
using testing::TempDir;
using testing::write_file;

class InPlaceInstallTest : public ::testing::Test {
 protected:
  static constexpr mode_t kOldMode = 0751;

  void SetUp() override {
    for (const char* dir : {"tmp", "cache", "app"}) {
      std::filesystem::create_directories(root_.path() / dir);
    }
    env_.temp_dir = root_.path() / "tmp";
    env_.cache_dir = root_.path() / "cache";
    env_.installed_path = root_.path() / "app" / "Orvane.AppImage";
  }

  void put_old_program(std::size_t size = 4096) {
    old_ = "#!old program\n" + random_bytes(size, 7);
    write_file(env_.installed_path, old_);
    chmod(env_.installed_path.c_str(), kOldMode);
  }

  // The previous file is back byte for byte with its mode, and every
  // staging directory is gone.
  void expect_old_program_back() {
    EXPECT_TRUE(read_file(env_.installed_path) == old_) << "previous program file changed";
    EXPECT_EQ(mode_of(env_.installed_path), kOldMode);
    expect_no_staging_left();
  }

  void expect_no_staging_left() {
    EXPECT_TRUE(list_dir(env_.temp_dir).empty());
    EXPECT_TRUE(list_dir(*env_.cache_dir).empty());
    EXPECT_EQ(list_dir(env_.installed_path.parent_path()),
              std::vector<std::string>{"Orvane.AppImage"});
  }

  TempDir root_;
  InstallEnvironment env_;
  std::string old_;
};

TEST_F(InPlaceInstallTest, PlainPackageKeepsThePreviousPermissionBits) {
  const mode_t modes[] = {0751, 0700, 0644, 04755};
  for (mode_t mode : modes) {
    SCOPED_TRACE(mode);
    put_old_program();
    chmod(env_.installed_path.c_str(), mode);
    const std::string fresh = elf_program("new program " + random_bytes(10000, mode));
    CapturingSink sink;
    auto result = install_update(testing::as_bytes(fresh), PackageKind::AppImage, env_);
    ASSERT_TRUE(result.ok()) << result.error().to_string();
    EXPECT_TRUE(read_file(env_.installed_path) == fresh);
    EXPECT_EQ(mode_of(env_.installed_path), mode);
    EXPECT_EQ(sink.messages(log::Level::Debug),
              (std::vector<std::string>{"rewriting AppImage",
                                        "previous program kept by hard link"}));
    expect_no_staging_left();
  }
}

TEST_F(InPlaceInstallTest, UnknownKindAlsoReplacesInPlace) {
  put_old_program();
  const std::string fresh = elf_program("unpackaged build");
  auto result = install_update(testing::as_bytes(fresh), PackageKind::Unknown, env_);
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  EXPECT_EQ(read_file(env_.installed_path), fresh);
}

struct EntryModeCase {
  unsigned entry_mode;
  mode_t expected;
};

TEST_F(InPlaceInstallTest, ArchiveEntryGivesModeWithoutSpecialBitsAndMtime) {
  const EntryModeCase cases[] = {{07755, 0755}, {0700, 0700}, {04711, 0711}, {02750, 0750}};
  for (const EntryModeCase& c : cases) {
    SCOPED_TRACE(c.entry_mode);
    put_old_program();
    const std::string fresh = elf_program(random_bytes(50000, c.entry_mode));
    auto package = make_tar_gz({file("usr/bin/Orvane.AppImage", fresh, c.entry_mode, 1500000123)});
    CapturingSink sink;
    auto result = install_update(package, PackageKind::AppImage, env_);
    ASSERT_TRUE(result.ok()) << result.error().to_string();
    EXPECT_TRUE(read_file(env_.installed_path) == fresh);
    EXPECT_EQ(mode_of(env_.installed_path), c.expected);
    struct stat info {};
    ASSERT_EQ(stat(env_.installed_path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mtim.tv_sec, 1500000123);
    EXPECT_EQ(sink.messages(log::Level::Debug),
              (std::vector<std::string>{"extracting AppImage",
                                        "previous program kept by hard link"}));
    expect_no_staging_left();  // and no "usr/bin" made anywhere
  }
}

TEST_F(InPlaceInstallTest, FirstRegularAppImageEntryWins) {
  put_old_program();
  auto package = make_tar_gz({file("README.md", "read me"),
                              file("lower.appimage", "lower case"),
                              file("bare/.AppImage", "no stem"),
                              symlink_entry("evil.AppImage", "/etc/passwd"),
                              directory_entry("dir.AppImage"),
                              file("Orvane.AppImage", elf_program("the right one")),
                              file("second.AppImage", elf_program("too late"))});
  auto result = install_update(package, PackageKind::AppImage, env_);
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  EXPECT_EQ(read_file(env_.installed_path), elf_program("the right one"));
  struct stat info {};
  ASSERT_EQ(lstat(env_.installed_path.c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
}

struct FailureCase {
  const char* name;
  std::vector<unsigned char> package;
  UpdateErrorKind kind;
  const char* message;  // nullptr: not checked
};

TEST_F(InPlaceInstallTest, FailedReplacementPutsThePreviousFileBack) {
  auto whole = make_tar_gz({file("Orvane.AppImage", random_bytes(300000, 3))});
  std::vector<unsigned char> truncated(whole.begin(), whole.begin() + whole.size() / 2);
  std::vector<unsigned char> corrupt = {0x1F, 0x8B, 0x08};
  std::string noise = random_bytes(5000, 11);
  corrupt.insert(corrupt.end(), noise.begin(), noise.end());
  const char* kNoEntry = "binary for the current target not found in the archive";
  const FailureCase cases[] = {
      {"archive without an AppImage entry", make_tar_gz({file("README.md", "x"), file("bin/orvane", "y")}),
       UpdateErrorKind::NoAppImageInArchive, kNoEntry},
      {"only a lower-case appimage entry", make_tar_gz({file("Orvane.appimage", "x")}),
       UpdateErrorKind::NoAppImageInArchive, kNoEntry},
      {"AppImage name only on a link", make_tar_gz({symlink_entry("a.AppImage", "/x")}),
       UpdateErrorKind::NoAppImageInArchive, kNoEntry},
      {"empty archive", make_tar_gz({}), UpdateErrorKind::NoAppImageInArchive, kNoEntry},
      {"corrupt gzip stream", corrupt, UpdateErrorKind::NoAppImageInArchive, kNoEntry},
      {"archive cut inside the entry", truncated, UpdateErrorKind::IoFailure, nullptr},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    put_old_program();
    auto result = install_update(c.package, PackageKind::AppImage, env_);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, c.kind) << result.error().to_string();
    if (c.message != nullptr) {
      EXPECT_EQ(result.error().message, c.message);
    }
    expect_old_program_back();
  }
}

TEST_F(InPlaceInstallTest, MissingProgramFileIsAnIoFailure) {
  auto result = install_update(testing::as_bytes(elf_program("new")), PackageKind::AppImage, env_);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().to_string(), "IoFailure: No such file or directory");
  EXPECT_TRUE(list_dir(env_.installed_path.parent_path()).empty());
  EXPECT_TRUE(list_dir(env_.temp_dir).empty());
}

// A full file system midway through the new file: the previous file is back,
// never a truncated one. The temp and cache dirs lie on another device, so
// staging happens beside the program.
TEST_F(InPlaceInstallTest, FullFileSystemPutsThePreviousFileBack) {
  ScopedTmpfs small(env_.installed_path.parent_path(), "128k");
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  const std::string big = random_bytes(400000, 5);
  const FailureCase cases[] = {
      {"plain package", testing::as_bytes(big), UpdateErrorKind::IoFailure,
       "No space left on device"},
      {"tar.gz package", make_tar_gz({file("Orvane.AppImage", big)}), UpdateErrorKind::IoFailure,
       "No space left on device"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    put_old_program(16000);
    auto result = install_update(c.package, PackageKind::AppImage, env_);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, c.kind) << result.error().to_string();
    EXPECT_EQ(result.error().message, c.message);
    expect_old_program_back();
  }
  // With room again the same package goes in whole.
  put_old_program(16000);
  const std::string fitting = elf_program(big.substr(0, 60000));
  auto fits = install_update(testing::as_bytes(fitting), PackageKind::AppImage, env_);
  ASSERT_TRUE(fits.ok()) << fits.error().to_string();
  EXPECT_TRUE(read_file(env_.installed_path) == fitting);
  expect_no_staging_left();
}

// Only the program's own directory lies on its device and nothing can be
// created there (a read-only file system stops root too).
TEST_F(InPlaceInstallTest, UnwritableProgramDirectoryLeavesTheFileUntouched) {
  ScopedTmpfs app(env_.installed_path.parent_path(), "1m");
  if (!app.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  put_old_program();
  ASSERT_TRUE(app.make_read_only());
  auto result =
      install_update(testing::as_bytes(elf_program("new program")), PackageKind::AppImage, env_);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().to_string(), "IoFailure: Read-only file system");
  expect_old_program_back();
}

TEST_F(InPlaceInstallTest, StagingOnAnotherDeviceIsPassedOver) {
  ScopedTmpfs other(env_.temp_dir, "1m");
  if (!other.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  put_old_program();
  // Staging on the tmpfs would make the backup link and the final rename
  // fail (EXDEV); success shows the cache dir, on the program's device, was
  // used.
  const std::string fresh = elf_program("new program");
  auto result = install_update(testing::as_bytes(fresh), PackageKind::AppImage, env_);
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  EXPECT_EQ(read_file(env_.installed_path), fresh);
  expect_no_staging_left();
}

// installed_path is a link to a file on another file system: the file it
// points to is replaced (staged beside it, the only location a rename from
// reaches it), and the link stays a link to the new version.
TEST_F(InPlaceInstallTest, LinkToTheProgramUpdatesTheFileItPointsTo) {
  std::filesystem::path elsewhere = root_.path() / "elsewhere";
  ScopedTmpfs other(elsewhere, "1m");
  if (!other.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  write_file(elsewhere / "real.AppImage", "real program");
  std::filesystem::create_symlink(elsewhere / "real.AppImage", env_.installed_path);
  const std::string fresh = elf_program("new program");
  auto result = install_update(testing::as_bytes(fresh), PackageKind::AppImage, env_);
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  EXPECT_EQ(read_file(elsewhere / "real.AppImage"), fresh);
  EXPECT_TRUE(std::filesystem::is_symlink(env_.installed_path));
  EXPECT_EQ(list_dir(elsewhere), std::vector<std::string>{"real.AppImage"});
  expect_no_staging_left();
}

// A program that cannot start here is never installed: one failure, which
// the update flow writes as its one "update install failed: " record, and
// the previous program byte for byte, whether the bytes come plain or in an
// archive.
TEST_F(InPlaceInstallTest, ProgramThatCannotStartHereIsRefused) {
  const std::string real = read_file("/proc/self/exe");  // this test, a real program
  ASSERT_GT(real.size(), 4096u);
  std::string foreign = real;  // the same program built for another machine
  const std::uint16_t other = testing::other_machine();
  std::memcpy(foreign.data() + offsetof(ElfW(Ehdr), e_machine), &other, sizeof other);
  const std::string tiny = elf_program(random_bytes(20000, 4));
  struct Row {
    const char* name;
    std::string program;
    const char* why;  // nullptr: accepted
    bool archived_too;  // also as a tar.gz (the MiB-sized real program only as it is)
  };
  const Row rows[] = {
      {"a real program cut in half", real.substr(0, real.size() / 2), "it is cut short", false},
      {"a small program missing its last byte", tiny.substr(0, tiny.size() - 1),
       "it is cut short (a segment ends past the end of the file)", true},
      {"only part of an ELF header", tiny.substr(0, 40), "its ELF header is cut short", true},
      {"a real program for another machine", foreign, "it is not built for", false},
      {"a small program for another machine",
       elf_program("code", testing::other_machine()), "it is not built for", true},
      {"a shell script", "#!/bin/sh\necho new version\n", "it is not an ELF file", true},
      {"a zero-length file", "", "it is not an ELF file", true},
      {"an object file, not an executable", elf_program("code", testing::host_machine(), ET_REL),
       "it is not an executable", true},
      {"the real program whole", real, nullptr, false},
      {"a position-dependent executable", tiny, nullptr, true},
  };
  for (const Row& row : rows) {
    for (bool archived : {false, true}) {
      if (archived && !row.archived_too) continue;
      SCOPED_TRACE(std::string(row.name) + (archived ? " in a tar.gz" : " as it is"));
      put_old_program();
      auto package = archived ? make_tar_gz({file("Orvane.AppImage", row.program)})
                              : testing::as_bytes(row.program);
      CapturingSink sink;
      auto result = install_update(package, PackageKind::AppImage, env_);
      if (row.why == nullptr) {
        ASSERT_TRUE(result.ok()) << result.error().to_string();
        EXPECT_TRUE(read_file(env_.installed_path) == row.program);
        expect_no_staging_left();
        continue;
      }
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().kind, UpdateErrorKind::InvalidPackage);
      EXPECT_TRUE(result.error().message.starts_with(
          std::string("the new program cannot start on this machine: ") + row.why))
          << result.error().message;
      EXPECT_TRUE(sink.messages(log::Level::Error).empty());
      EXPECT_TRUE(sink.messages(log::Level::Warning).empty());
      expect_old_program_back();
    }
  }
}

}  // namespace
}  // namespace orvane
