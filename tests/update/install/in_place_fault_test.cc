// SPDX-License-Identifier: MIT
// In-place replacement under faults, on real files. A forked child runs the
// install of a 24 MiB package and is killed with SIGKILL at one step
// boundary per row; the parent then reads installed_path, which must hold
// the old program or the new one, byte for byte and with its mode. A second
// table injects failing system calls (a full disk among them) through the
// same step hook.
//
// The files live on a tmpfs where one can be mounted: a killed process leaves
// the same names and bytes there as on a disk, and the install's flushes of
// 24 MiB files (dozens per run) then cost nothing on a busy machine. Elsewhere
// the test runs on TMPDIR's file system.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "update/install/install.h"
#include "update/install/install_internal.h"
#include "update/install/install_test_util.h"

namespace orvane {
namespace {

using install_detail::ReplaceStep;
using install_detail::ReplaceStepHook;
using testing::CapturingSink;
using testing::list_dir;
using testing::mode_of;
using testing::random_bytes;
using testing::read_file;
using testing::ScopedTmpfs;
using testing::TempDir;
using testing::write_file;

constexpr std::size_t kPackageSize = 24 << 20;
constexpr mode_t kOldMode = 0751;
constexpr unsigned kEntryMode = 0755;

const char* step_name(ReplaceStep step) {
  switch (step) {
    case ReplaceStep::MakeStaging: return "MakeStaging";
    case ReplaceStep::CreateNewFile: return "CreateNewFile";
    case ReplaceStep::WriteNewFile: return "WriteNewFile";
    case ReplaceStep::WriteRest: return "WriteRest";
    case ReplaceStep::SyncNewFile: return "SyncNewFile";
    case ReplaceStep::LinkBackup: return "LinkBackup";
    case ReplaceStep::Replace: return "Replace";
    case ReplaceStep::ExchangeFiles: return "ExchangeFiles";
    case ReplaceStep::CopyBackup: return "CopyBackup";
    case ReplaceStep::NameBackup: return "NameBackup";
    case ReplaceStep::SyncDirectory: return "SyncDirectory";
    case ReplaceStep::RemoveStaging: return "RemoveStaging";
    case ReplaceStep::Finished: return "Finished";
  }
  return "?";
}

// A package and what installed_path must hold once it is in.
struct PackageForm {
  const char* name;
  std::vector<unsigned char> bytes;
  std::string program;
  mode_t mode;
};

// Built once: a plain file, and a tar.gz whose AppImage entry has another
// mode than the old file, so that the mode tells the two apart as well.
const std::vector<PackageForm>& package_forms() {
  static const std::vector<PackageForm> forms = [] {
    std::string program = testing::elf_program(random_bytes(kPackageSize, 42));
    std::vector<PackageForm> out;
    out.push_back({"plain", testing::as_bytes(program), program, kOldMode});
    out.push_back({"tar.gz",
                   testing::make_tar_gz({testing::file("Orvane.AppImage", program, kEntryMode)}),
                   program, kEntryMode});
    return out;
  }();
  return forms;
}

class InPlaceFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.temp_dir = base_ / "tmp";
    env_.cache_dir = base_ / "cache";
    env_.installed_path = base_ / "app" / "Orvane.AppImage";
  }

  // Empty directories and the old program at installed_path.
  void reset() {
    for (const char* dir : {"tmp", "cache", "app"}) {
      std::filesystem::remove_all(base_ / dir);
      std::filesystem::create_directories(base_ / dir);
    }
    write_file(env_.installed_path, old_);
    ASSERT_EQ(chmod(env_.installed_path.c_str(), kOldMode), 0);
  }

  // installed_path is a regular file holding exactly the old program (or the
  // new one) with its mode, and nothing else lies beside it.
  void expect_installed(bool is_new, const PackageForm& form) {
    struct stat info {};
    ASSERT_EQ(lstat(env_.installed_path.c_str(), &info), 0) << "installed_path is missing";
    EXPECT_TRUE(S_ISREG(info.st_mode));
    const std::string& expected = is_new ? form.program : old_;
    const std::string actual = read_file(env_.installed_path);
    EXPECT_EQ(actual.size(), expected.size()) << (is_new ? "new" : "old") << " program expected";
    EXPECT_TRUE(actual == expected) << (is_new ? "new" : "old") << " program expected";
    EXPECT_EQ(mode_of(env_.installed_path), is_new ? form.mode : kOldMode);
    EXPECT_EQ(list_dir(env_.installed_path.parent_path()),
              std::vector<std::string>{"Orvane.AppImage"});
  }

  TempDir root_;
  const std::filesystem::path base_ = root_.path() / "fs";
  ScopedTmpfs tmpfs_{base_, "200m"};
  InstallEnvironment env_;
  const std::string old_ = "#!old program\n" + random_bytes(1 << 20, 7);
};

// Which ways of keeping the old file the file system refuses.
enum class Refused { Nothing, Link, LinkAndExchange };

struct KillRow {
  ReplaceStep step;  // the child is killed just before this step
  Refused refused;   // EPERM for the link (as on FAT), EINVAL for the exchange
  bool expect_new;   // installed_path then holds the new program
};

TEST_F(InPlaceFaultTest, KilledAtEveryStepLeavesTheOldOrTheNewProgramWhole) {
  const KillRow rows[] = {
      {ReplaceStep::MakeStaging, Refused::Nothing, false},
      {ReplaceStep::CreateNewFile, Refused::Nothing, false},
      {ReplaceStep::WriteNewFile, Refused::Nothing, false},
      {ReplaceStep::WriteRest, Refused::Nothing, false},
      {ReplaceStep::SyncNewFile, Refused::Nothing, false},
      {ReplaceStep::LinkBackup, Refused::Nothing, false},
      {ReplaceStep::Replace, Refused::Nothing, false},
      {ReplaceStep::SyncDirectory, Refused::Nothing, true},
      {ReplaceStep::RemoveStaging, Refused::Nothing, true},
      {ReplaceStep::Finished, Refused::Nothing, true},
      {ReplaceStep::ExchangeFiles, Refused::Link, false},
      {ReplaceStep::NameBackup, Refused::Link, true},
      {ReplaceStep::SyncDirectory, Refused::Link, true},
      {ReplaceStep::Finished, Refused::Link, true},
      {ReplaceStep::CopyBackup, Refused::LinkAndExchange, false},
      {ReplaceStep::Replace, Refused::LinkAndExchange, false},
      {ReplaceStep::SyncDirectory, Refused::LinkAndExchange, true},
      {ReplaceStep::Finished, Refused::LinkAndExchange, true},
  };
  for (const PackageForm& form : package_forms()) {
    for (const KillRow& row : rows) {
      SCOPED_TRACE(std::string(form.name) + " package, killed before " + step_name(row.step) +
                   (row.refused == Refused::Link              ? ", link refused"
                    : row.refused == Refused::LinkAndExchange ? ", link and exchange refused"
                                                              : ""));
      reset();
      pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        ReplaceStepHook hook = [&row](ReplaceStep next) {
          if (next == row.step) raise(SIGKILL);
          if (row.refused != Refused::Nothing && next == ReplaceStep::LinkBackup) return EPERM;
          if (row.refused == Refused::LinkAndExchange && next == ReplaceStep::ExchangeFiles) {
            return EINVAL;
          }
          return 0;
        };
        auto result = install_detail::replace_in_place(form.bytes, env_, hook);
        // Reaching here means the step was never reached: the row is wrong.
        _exit(result.ok() ? 3 : 4);
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
          << "the install never reached the step (status " << status << ")";
      expect_installed(row.expect_new, form);
    }
  }
}

struct Fault {
  ReplaceStep step;  // this step fails ...
  int error;         // ... with this code
};

struct FaultRow {
  const char* name;
  std::vector<Fault> faults;
  const char* expected;  // the result, "" for success
  bool expect_new;
  const char* kept_by;   // the way the old file was kept, "" if none was
};

TEST_F(InPlaceFaultTest, InjectedFailuresLeaveTheOldProgramUntouched) {
  const FaultRow rows[] = {
      {"disk full before the new file", {{ReplaceStep::CreateNewFile, ENOSPC}},
       "IoFailure: No space left on device", false, ""},
      {"disk full midway through the new file", {{ReplaceStep::WriteRest, ENOSPC}},
       "IoFailure: No space left on device", false, ""},
      {"flushing the new file fails", {{ReplaceStep::SyncNewFile, EIO}},
       "IoFailure: Input/output error", false, ""},
      {"the rename fails", {{ReplaceStep::Replace, EBUSY}},
       "IoFailure: Device or resource busy", false, "hard link"},
      {"flushing the directory fails: rolled back", {{ReplaceStep::SyncDirectory, EIO}},
       "IoFailure: Input/output error", false, "hard link"},
      {"link refused: exchanged instead", {{ReplaceStep::LinkBackup, EMLINK}}, "", true,
       "exchange"},
      {"exchanged, but the backup keeps the staging name",
       {{ReplaceStep::LinkBackup, EPERM}, {ReplaceStep::NameBackup, EIO}}, "", true, "exchange"},
      {"exchanged, then flushing the directory fails: rolled back",
       {{ReplaceStep::LinkBackup, EPERM}, {ReplaceStep::SyncDirectory, EIO}},
       "IoFailure: Input/output error", false, "exchange"},
      {"no link and no exchange (exFAT, FAT): kept by a copy",
       {{ReplaceStep::LinkBackup, EPERM}, {ReplaceStep::ExchangeFiles, EINVAL}}, "", true,
       "copy"},
      {"no link, no exchange, and no room for the copy",
       {{ReplaceStep::LinkBackup, EPERM},
        {ReplaceStep::ExchangeFiles, EOPNOTSUPP},
        {ReplaceStep::CopyBackup, ENOSPC}},
       "IoFailure: No space left on device", false, ""},
      {"copied, then the rename fails",
       {{ReplaceStep::LinkBackup, EPERM},
        {ReplaceStep::ExchangeFiles, EINVAL},
        {ReplaceStep::Replace, EBUSY}},
       "IoFailure: Device or resource busy", false, "copy"},
      {"copied, then flushing the directory fails: rolled back",
       {{ReplaceStep::LinkBackup, EPERM},
        {ReplaceStep::ExchangeFiles, EINVAL},
        {ReplaceStep::SyncDirectory, EIO}},
       "IoFailure: Input/output error", false, "copy"},
  };
  // Small packages: only the steps matter here, not the size.
  const std::string program = testing::elf_program(random_bytes(200000, 9));
  const PackageForm forms[] = {
      {"plain", testing::as_bytes(program), program, kOldMode},
      {"tar.gz", testing::make_tar_gz({testing::file("x/Orvane.AppImage", program, kEntryMode)}),
       program, kEntryMode},
  };
  for (const PackageForm& form : forms) {
    for (const FaultRow& row : rows) {
      SCOPED_TRACE(std::string(form.name) + " package: " + row.name);
      reset();
      std::vector<ReplaceStep> seen;
      ReplaceStepHook hook = [&](ReplaceStep next) {
        seen.push_back(next);
        for (const Fault& fault : row.faults) {
          if (fault.step == next) return fault.error;
        }
        return 0;
      };
      CapturingSink sink;
      auto result = install_detail::replace_in_place(form.bytes, env_, hook);
      EXPECT_EQ(result.ok() ? std::string() : result.error().to_string(), row.expected);
      for (const Fault& fault : row.faults) {
        EXPECT_NE(std::find(seen.begin(), seen.end(), fault.step), seen.end())
            << step_name(fault.step) << " never reached";
      }
      expect_installed(row.expect_new, form);
      EXPECT_TRUE(list_dir(env_.temp_dir).empty()) << "staging directory left behind";
      EXPECT_TRUE(sink.messages(log::Level::Error).empty());
      std::vector<std::string> records{form.mode == kOldMode ? "rewriting AppImage"
                                                             : "extracting AppImage"};
      if (*row.kept_by != '\0') {
        records.push_back(std::string("previous program kept by ") + row.kept_by);
      }
      EXPECT_EQ(sink.messages(log::Level::Debug), records);
    }
  }
}

// The hook sees every step of the usual road in order, and install_update
// (which passes no hook) takes the same road to the same result.
TEST_F(InPlaceFaultTest, StepsComeInOrder) {
  reset();
  std::vector<ReplaceStep> seen;
  const std::string program = testing::elf_program("new program");
  auto result = install_detail::replace_in_place(
      testing::as_bytes(program), env_, [&seen](ReplaceStep next) {
        seen.push_back(next);
        return 0;
      });
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  const std::vector<ReplaceStep> expected = {
      ReplaceStep::MakeStaging, ReplaceStep::CreateNewFile, ReplaceStep::WriteNewFile,
      ReplaceStep::WriteRest,   ReplaceStep::SyncNewFile,   ReplaceStep::LinkBackup,
      ReplaceStep::Replace,     ReplaceStep::SyncDirectory, ReplaceStep::RemoveStaging,
      ReplaceStep::Finished};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(read_file(env_.installed_path), program);

  reset();
  auto plain = install_update(testing::as_bytes(program), PackageKind::AppImage, env_);
  ASSERT_TRUE(plain.ok()) << plain.error().to_string();
  EXPECT_EQ(read_file(env_.installed_path), program);
  EXPECT_EQ(mode_of(env_.installed_path), kOldMode);
  EXPECT_TRUE(list_dir(env_.temp_dir).empty());
}

}  // namespace
}  // namespace orvane
