// SPDX-License-Identifier: MIT
// Debian/RPM installation through stand-in "pkexec", "zenity", "kdialog",
// "sudo" programs placed alone on PATH. Each records its arguments, its
// environment and (for "sudo -S") its standard input, then exits as the case
// says. PATH is process-wide, which is why these tests have an executable of
// their own; GoogleTest runs them one after the other.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "update/install.h"
#include "update/install_test_util.h"

namespace orvane {
namespace {

using testing::CapturingSink;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr int kMissing = -1;  // the program is not on PATH at all

// Begins with the 8-byte "!<arch>\n" and the first member's name, pads with 'x' when size is
// larger and truncates when it is smaller. At 21 bytes, 8 + 13, "debian-binary" is complete; at 20
// it is cut to "debian-binar", which the content test expects to be rejected.
std::vector<unsigned char> debian_package(std::size_t size = 64) {
  std::string bytes = "!<arch>\ndebian-binary   ";
  // Pads up to the requested size when it exceeds the header; when it does not, this keeps the
  // length and the next line cuts it.
  bytes.resize(std::max(size, bytes.size()), 'x');
  bytes.resize(size);
  return testing::as_bytes(bytes);
}

// Fills the whole package with 0x42, then overwrites the first four bytes with the lead; sizes
// under four keep only as much of the lead as fits.
std::vector<unsigned char> rpm_package(std::size_t size = 128) {
  std::vector<unsigned char> bytes(size, 0x42);
  const unsigned char lead[] = {0xED, 0xAB, 0xEE, 0xDB};
  for (std::size_t i = 0; i < 4 && i < size; ++i) bytes[i] = lead[i];
  return bytes;
}

class PackageManagerInstallTest : public ::testing::Test {
 protected:
  // PATH is saved before anything changes it, so TearDown can put it back for the later tests in
  // this executable.
  void SetUp() override {
    const char* path = std::getenv("PATH");
    saved_path_ = path != nullptr ? path : "";
    bin_ = root_.path() / "bin";
    record_ = root_.path() / "record";
    std::filesystem::create_directories(bin_);
    std::filesystem::create_directories(record_);
    std::filesystem::create_directories(root_.path() / "tmp");
    std::filesystem::create_directories(root_.path() / "cache");
    std::filesystem::create_directories(root_.path() / "app");
    env_.temp_dir = root_.path() / "tmp";
    env_.cache_dir = root_.path() / "cache";
    // Only the parent directory is created; nothing exists at the program's path itself.
    env_.installed_path = root_.path() / "app" / "orvane";
    setenv("PATH", bin_.c_str(), 1);
  }
  // A PATH that was unset before the test comes back as an empty string.
  void TearDown() override { setenv("PATH", saved_path_.c_str(), 1); }

  // Writes a stand-in program `name` that records its call and then runs
  // `body` (shell code).
  void stand_in(const std::string& name, const std::string& body) {
    std::ostringstream script;
    script << "#!/bin/sh\n"
           << "PATH=/usr/bin:/bin; export PATH\n"
           << "rec='" << record_.string() << "'\n"
           << "line='" << name << "'\n"
           << "for a in \"$@\"; do line=\"$line|$a\"; done\n"
           << "printf '%s\\n' \"$line\" >> \"$rec/calls\"\n"
           << "env >> \"$rec/env\"\n"
           << "for last in \"$@\"; do :; done\n"
           << "if [ -f \"$last\" ]; then\n"
           << "  printf '%s' \"$last\" > \"$rec/staged_path\"\n"
           << "  cp \"$last\" \"$rec/staged_copy\"\n"
           << "  stat -c %a \"$(dirname \"$last\")\" > \"$rec/staged_dir_mode\"\n"
           << "fi\n"
           << body << "\n";
    std::filesystem::path file = bin_ / name;
    write_file(file, script.str());
    // Without the execute bits, lookup through PATH would not run the script.
    std::filesystem::permissions(file, std::filesystem::perms(0755));
  }

  // A program that exits with `code`, or none at all for kMissing.
  void exits_with(const std::string& name, int code) {
    if (code != kMissing) stand_in(name, "exit " + std::to_string(code));
  }

  // A password prompt printing `output` (a printf format: octal escapes
  // allowed) and exiting with `code`.
  void prompt(const std::string& name, int code, const std::string& output) {
    // `output` sits inside single quotes as printf's format, so "\\n" in C++ source becomes a line
    // feed and "\\303" a raw byte.
    if (code != kMissing) stand_in(name, "printf '" + output + "'\nexit " + std::to_string(code));
  }

  // sudo: "-S" reads the password from standard input and exits with
  // `with_password`; otherwise exits with `plain`.
  void sudo(int with_password, int plain) {
    // Appends whatever arrives on standard input to sudo_stdin, so a second "sudo -S" in one run
    // would show up as a doubled password.
    stand_in("sudo", "if [ \"$1\" = -S ]; then cat >> \"$rec/sudo_stdin\"; exit " +
                         std::to_string(with_password) + "; fi\nexit " + std::to_string(plain));
  }

  std::vector<std::string> calls() const {
    std::vector<std::string> lines;
    std::istringstream in(read_file(record_ / "calls"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Written with printf '%s', so the file holds the bare path with no trailing line feed.
  std::filesystem::path staged_path() const {
    return std::filesystem::path(read_file(record_ / "staged_path"));
  }

  TempDir root_;
  std::filesystem::path bin_;
  std::filesystem::path record_;
  InstallEnvironment env_;
  std::string saved_path_;
};

struct ChainCase {
  const char* name;
  int pkexec;
  int zenity;
  // A printf format, escaped as in prompt(); "unused" marks prompts the chain never reaches.
  const char* zenity_output;
  int kdialog;
  const char* kdialog_output;
  int sudo_with_password;  // kMissing: no sudo at all
  // Exit code of sudo without "-S"; ignored when sudo_with_password is kMissing.
  int sudo_plain;
  // Expectations. Calls use F for the staged file.
  std::vector<std::string> calls;
  std::optional<UpdateErrorKind> error;
  const char* error_message;
  const char* installed_with;  // the debug record's last words, or nullptr
  const char* sudo_stdin;      // what "sudo -S" read, or nullptr
  const char* password;        // must appear in no record, argv or environment
};

const char* const kPkexec = "pkexec|dpkg|-i|F";
// The prompts never receive the file, so this line and kKdialog end in ':' rather than F.
const char* const kZenity =
    "zenity|--password|--title=Authentication Required|"
    "--text=Enter your password to install the update:";
const char* const kKdialog = "kdialog|--password|Enter your password to install the update:";
const char* const kSudoS = "sudo|-S|dpkg|-i|F";
const char* const kSudo = "sudo|dpkg|-i|F";

// Worked case: in "wrong password", pkexec exits 1, zenity prints "wr0ng-pass" and exits 0, sudo
// -S reads "wr0ng-pass\n" and exits 1, and plain sudo exits 0. In "password trimmed", the tab,
// spaces and line feed around the text are dropped and byte \377 becomes EF BF BD. Cases where
// both prompts fail skip "sudo -S" entirely.
const ChainCase kChainCases[] = {
    {"pkexec succeeds", 0, 0, "unused", 0, "unused", 0, 0, {kPkexec}, std::nullopt, "", "pkexec",
     nullptr, nullptr},
    {"pkexec refused, zenity password to sudo -S", 126, 0, "s3cret-zen\\n", 0, "unused", 0, 1,
     {kPkexec, kZenity, kSudoS}, std::nullopt, "", "GUI sudo", "s3cret-zen\n", "s3cret-zen"},
    {"zenity cancelled, kdialog password to sudo -S", 126, 1, "", 0, "kd pass\\n", 0, 1,
     {kPkexec, kZenity, kKdialog, kSudoS}, std::nullopt, "", "GUI sudo", "kd pass\n", "kd pass"},
    {"password trimmed and decoded with replacement", 1, 0, "\\t p\\303\\244ss\\377w \\n", 0, "",
     0, 1, {kPkexec, kZenity, kSudoS}, std::nullopt, "", "GUI sudo",
     "p\xC3\xA4ss\xEF\xBF\xBDw\n", "p\xC3\xA4ss\xEF\xBF\xBDw"},
    {"empty password from zenity still goes to sudo -S", 1, 0, "\\n", 0, "", 0, 1,
     {kPkexec, kZenity, kSudoS}, std::nullopt, "", "GUI sudo", "\n", nullptr},
    {"both prompts fail, plain sudo", 1, 1, "", 1, "", 1, 0,
     {kPkexec, kZenity, kKdialog, kSudo}, std::nullopt, "", "sudo", nullptr, nullptr},
    {"no pkexec and no prompts, plain sudo", kMissing, kMissing, "", kMissing, "", 1, 0, {kSudo},
     std::nullopt, "", "sudo", nullptr, nullptr},
    {"wrong password, plain sudo", 1, 0, "wr0ng-pass", 0, "", 1, 0,
     {kPkexec, kZenity, kSudoS, kSudo}, std::nullopt, "", "sudo", "wr0ng-pass\n", "wr0ng-pass"},
    {"every way fails", 1, 1, "", 1, "", 1, 1, {kPkexec, kZenity, kKdialog, kSudo},
     UpdateErrorKind::PackageInstallFailed, "Failed to install package", nullptr, nullptr,
     nullptr},
    {"sudo -S cannot start, plain sudo not tried", 1, 0, "pw-for-sudo", 0, "", kMissing, kMissing,
     {kPkexec, kZenity}, UpdateErrorKind::IoFailure, "No such file or directory", nullptr,
     nullptr, "pw-for-sudo"},
    {"nothing can start", kMissing, kMissing, "", kMissing, "", kMissing, kMissing, {},
     UpdateErrorKind::IoFailure, "No such file or directory", nullptr, nullptr, nullptr},
};

// Only a final 'F' is replaced, so the prompt lines are left untouched.
std::string replace_staged(std::string line, const std::string& staged) {
  if (!line.empty() && line.back() == 'F') line.replace(line.size() - 1, 1, staged);
  return line;
}

TEST_F(PackageManagerInstallTest, PrivilegeChainTriesEachWayInOrder) {
  const std::vector<unsigned char> package = debian_package();
  for (const ChainCase& c : kChainCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(bin_);
    std::filesystem::remove_all(record_);
    std::filesystem::create_directories(bin_);
    std::filesystem::create_directories(record_);
    exits_with("pkexec", c.pkexec);
    prompt("zenity", c.zenity, c.zenity_output);
    prompt("kdialog", c.kdialog, c.kdialog_output);
    // Without sudo_with_password, no sudo script is written at all, so both forms of sudo are
    // missing.
    if (c.sudo_with_password != kMissing) sudo(c.sudo_with_password, c.sudo_plain);

    CapturingSink sink;
    auto result = install_update(package, PackageKind::Deb, env_);

    if (c.error) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().kind, *c.error) << result.error().to_string();
      EXPECT_EQ(result.error().message, c.error_message);
    } else {
      EXPECT_TRUE(result.ok()) << result.error().to_string();
    }

    // The staged file: "package.deb" in a fresh owner-only directory in the
    // temp dir, holding the package, gone afterwards.
    const bool staged_seen = !c.calls.empty();
    std::string staged;
    // Each non-empty expected list starts with pkexec or sudo, whose last argument is the staged
    // file, so a staged path was recorded.
    if (staged_seen) {
      std::filesystem::path path = staged_path();
      staged = path.string();
      EXPECT_EQ(path.filename(), "package.deb");
      EXPECT_EQ(path.parent_path().parent_path(), env_.temp_dir);
      std::string dir_name = path.parent_path().filename().string();
      EXPECT_EQ(dir_name.rfind("orvane-deb-", 0), 0u) << dir_name;
      // Exactly six characters follow the prefix, e.g. "orvane-deb-" plus six makes 17.
      EXPECT_EQ(dir_name.size(), std::string("orvane-deb-").size() + 6) << dir_name;
      // stat prints the mode followed by a line feed.
      EXPECT_EQ(read_file(record_ / "staged_dir_mode"), "700\n");
      EXPECT_EQ(testing::as_bytes(read_file(record_ / "staged_copy")), package);
      // The copy above shows the content at the time of the call; by the time install_update
      // returns, the directory is gone.
      EXPECT_FALSE(std::filesystem::exists(path.parent_path()));
    }
    // Checked for failing cases too: no staging directory may outlive install_update.
    EXPECT_TRUE(testing::list_dir(env_.temp_dir).empty());

    std::vector<std::string> expected_calls;
    for (const auto& line : c.calls) expected_calls.push_back(replace_staged(line, staged));
    EXPECT_EQ(calls(), expected_calls);

    std::vector<std::string> expected_debug;
    if (c.installed_with != nullptr) {
      expected_debug.push_back("installed \"" + staged + "\" with " + c.installed_with);
    }
    EXPECT_EQ(sink.messages(log::Level::Debug), expected_debug);

    if (c.sudo_stdin != nullptr) {
      // Written once, followed by a line feed.
      EXPECT_EQ(read_file(record_ / "sudo_stdin"), c.sudo_stdin);
    } else {
      EXPECT_FALSE(std::filesystem::exists(record_ / "sudo_stdin"));
    }
    // The password must not appear in the log, in any recorded argument list or in any recorded
    // environment.
    if (c.password != nullptr) {
      EXPECT_FALSE(sink.any_contains(c.password));
      EXPECT_EQ(read_file(record_ / "calls").find(c.password), std::string::npos);
      EXPECT_EQ(read_file(record_ / "env").find(c.password), std::string::npos);
    }
  }
}

TEST_F(PackageManagerInstallTest, StagesUnderTheTmpdirOfTheEnvironment) {
  exits_with("pkexec", 0);
  const char* saved = std::getenv("TMPDIR");
  // The value is copied before setenv, which may invalidate the pointer getenv returned.
  std::string saved_tmpdir = saved != nullptr ? saved : "";
  setenv("TMPDIR", env_.temp_dir.c_str(), 1);
  auto env = InstallEnvironment::from_process();
  // TMPDIR is restored before any assertion, so a failure cannot leave it changed for later tests.
  if (saved != nullptr) {
    setenv("TMPDIR", saved_tmpdir.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  ASSERT_TRUE(env.ok()) << env.error().to_string();
  auto result = install_update(debian_package(), PackageKind::Deb, *env);
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  EXPECT_EQ(staged_path().parent_path().parent_path(), env_.temp_dir);
  EXPECT_EQ(staged_path().filename(), "package.deb");
  EXPECT_TRUE(testing::list_dir(env_.temp_dir).empty());
}

// 97 bytes is the smallest rpm that PackageContentTestsGateStaging expects to be accepted.
TEST_F(PackageManagerInstallTest, RpmGoesToRpmUpgradeAsPackageRpm) {
  exits_with("pkexec", 0);
  const std::vector<unsigned char> package = rpm_package(97);
  CapturingSink sink;
  auto result = install_update(package, PackageKind::Rpm, env_);
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  std::filesystem::path staged = staged_path();
  EXPECT_EQ(staged.filename(), "package.rpm");
  EXPECT_EQ(staged.parent_path().filename().string().rfind("orvane-rpm-", 0), 0u);
  EXPECT_EQ(calls(), std::vector<std::string>{"pkexec|rpm|-U|" + staged.string()});
  EXPECT_EQ(testing::as_bytes(read_file(record_ / "staged_copy")), package);
  EXPECT_FALSE(std::filesystem::exists(staged.parent_path()));
}

struct ContentCase {
  const char* name;
  PackageKind kind;
  std::vector<unsigned char> bytes;
  bool accepted;
  // Judging by the table below, only rejected deb packages log a warning; rejected rpm packages
  // fail quietly.
  bool warning;
};

TEST_F(PackageManagerInstallTest, PackageContentTestsGateStaging) {
  // Padded with zeros to 200 bytes, so only its content differs from an acceptable deb, not its
  // size.
  std::vector<unsigned char> gzip_archive = {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00};
  gzip_archive.resize(200, 0);
  std::vector<unsigned char> wrong_member = debian_package(40);
  // Index 20 is the last character of the member name: 8 bytes of magic plus 12.
  wrong_member[20] = 'X';  // "debian-binarX"
  std::vector<unsigned char> wrong_lead = rpm_package(200);
  wrong_lead[3] = 0xDC;
  const ContentCase cases[] = {
      {"20-byte deb", PackageKind::Deb, debian_package(20), false, true},
      {"21-byte deb", PackageKind::Deb, debian_package(21), true, false},
      {"deb with another first member", PackageKind::Deb, wrong_member, false, true},
      {"gzip archive to a deb program", PackageKind::Deb, gzip_archive, false, true},
      {"empty deb", PackageKind::Deb, {}, false, true},
      {"96-byte rpm", PackageKind::Rpm, rpm_package(96), false, false},
      {"97-byte rpm", PackageKind::Rpm, rpm_package(97), true, false},
      {"rpm with a wrong lead", PackageKind::Rpm, wrong_lead, false, false},
      {"deb bytes to an rpm program", PackageKind::Rpm, debian_package(200), false, false},
  };
  // With pkexec succeeding, each accepted package leads to exactly one recorded call.
  exits_with("pkexec", 0);
  for (const ContentCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing the record keeps calls() to this case alone.
    std::filesystem::remove(record_ / "calls");
    CapturingSink sink;
    auto result = install_update(c.bytes, c.kind, env_);
    EXPECT_EQ(result.ok(), c.accepted);
    if (!c.accepted) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().kind, UpdateErrorKind::InvalidPackage);
      EXPECT_EQ(result.error().message, "invalid updater binary format");
      EXPECT_TRUE(calls().empty()) << "nothing may run for a rejected package";
    } else {
      EXPECT_EQ(calls().size(), 1u);
    }
    std::vector<std::string> expected_warnings;
    if (c.warning) expected_warnings.push_back("update is not a valid deb package");
    EXPECT_EQ(sink.messages(log::Level::Warning), expected_warnings);
    EXPECT_TRUE(testing::list_dir(env_.temp_dir).empty());
  }
}

TEST_F(PackageManagerInstallTest, UnusableTempDirFallsBackToCacheDir) {
  exits_with("pkexec", 0);
  // A regular file where the temp dir should be: nothing can be staged there.
  std::filesystem::remove(env_.temp_dir);
  // A regular file at the temp dir's path makes creating a directory inside it fail.
  write_file(env_.temp_dir, "not a directory");
  auto result = install_update(debian_package(), PackageKind::Deb, env_);
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  EXPECT_EQ(staged_path().parent_path().parent_path(), *env_.cache_dir);
  EXPECT_TRUE(testing::list_dir(*env_.cache_dir).empty());
}

// With no temp dir, no cache dir and no parent directory for the program, all three staging
// locations fail.
TEST_F(PackageManagerInstallTest, NoUsableLocationGivesNoStagingLocation) {
  exits_with("pkexec", 0);
  std::filesystem::remove(env_.temp_dir);
  write_file(env_.temp_dir, "not a directory");
  env_.cache_dir.reset();
  env_.installed_path = root_.path() / "missing" / "orvane";
  auto result = install_update(debian_package(), PackageKind::Deb, env_);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, UpdateErrorKind::NoStagingLocation);
  EXPECT_EQ(result.error().message, "failed to create temporary directory");
  EXPECT_TRUE(calls().empty());
}

TEST_F(PackageManagerInstallTest, StagingThatCannotBeCreatedOrWrittenMovesOn) {
  // A read-only temp dir (mkdtemp fails even for root) and a full cache dir
  // (the write fails): the package ends up beside the program.
  testing::ScopedTmpfs read_only(env_.temp_dir, "64k");
  // 16k cannot hold the 256 KiB package below, so staging in the cache dir is created but the
  // write fails.
  testing::ScopedTmpfs full(*env_.cache_dir, "16k");
  // Mounting needs a private mount namespace; where that is refused, the test is skipped instead
  // of failing.
  if (!read_only.mounted() || !full.mounted() || !read_only.make_read_only()) {
    GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  exits_with("pkexec", 0);
  auto result = install_update(debian_package(256 * 1024), PackageKind::Deb, env_);
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  // The third location is the directory holding the installed program.
  EXPECT_EQ(staged_path().parent_path().parent_path(), env_.installed_path.parent_path());
  EXPECT_TRUE(testing::list_dir(*env_.cache_dir).empty()) << "failed staging must be removed";
  // Staging beside the program is removed as well, leaving "app" empty because the program file
  // was never created.
  EXPECT_TRUE(testing::list_dir(env_.installed_path.parent_path()).empty());
}

// Standard output and error of the password-fed sudo are the program's own:
// a package manager that prints a lot can never fill a pipe nobody reads.
TEST_F(PackageManagerInstallTest, TalkativeSudoWritesToTheProgramsStreams) {
  // pkexec fails and zenity supplies "pw", so the password-fed sudo below is the one that runs.
  exits_with("pkexec", 1);
  prompt("zenity", 0, "pw");
  // Drains the password, then writes 300000 bytes to standard output and 300000 to standard error.
  stand_in("sudo",
           "cat > /dev/null\n"
           "head -c 300000 /dev/zero\n"
           "head -c 300000 /dev/zero >&2\n"
           "exit 0");
  std::filesystem::path captured = root_.path() / "streams";
  // Both streams are saved so they can be put back after being redirected into one file.
  int saved_out = dup(STDOUT_FILENO);
  int saved_err = dup(STDERR_FILENO);
  int file = open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  dup2(file, STDOUT_FILENO);
  dup2(file, STDERR_FILENO);
  close(file);
  auto result = install_update(debian_package(), PackageKind::Deb, env_);
  dup2(saved_out, STDOUT_FILENO);
  dup2(saved_err, STDERR_FILENO);
  close(saved_out);
  close(saved_err);
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  // 300000 + 300000: every byte from both streams reached the file, so none of it went into an
  // unread pipe.
  EXPECT_EQ(std::filesystem::file_size(captured), 600000u);
}

TEST_F(PackageManagerInstallTest, DebugRecordQuotesTheStagedPath) {
  exits_with("pkexec", 0);
  CapturingSink sink;
  auto result = privileged_install("dpkg", "-i", "/x/we\"ird\\na\tme\xff");
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  // The quote is written as \", the backslash doubled, the tab as \t and 0xFF as \xFF with
  // uppercase hex digits.
  EXPECT_EQ(sink.messages(log::Level::Debug),
            std::vector<std::string>{"installed \"/x/we\\\"ird\\\\na\\tme\\xFF\" with pkexec"});
}

}  // namespace
}  // namespace orvane
