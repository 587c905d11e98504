// SPDX-License-Identifier: MIT
// Debian/RPM installation through stand-in "pkexec", "zenity", "kdialog",
// "sudo" programs placed alone on PATH. Each records its arguments, its
// environment, the package file it was given and what it read on standard
// input, then exits as the case says. PATH is process-wide, which is why
// these tests have an executable of their own; GoogleTest runs them one
// after the other.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sodium.h>

#include "support/temp_dir.h"
#include "update/install/install.h"
#include "update/install/install_test_util.h"

namespace orvane {
namespace {

using testing::CapturingSink;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr int kMissing = -1;  // the program is not on PATH at all

std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char hex[2 * sizeof digest + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

std::vector<unsigned char> debian_package(std::size_t size = 64) {
  std::string bytes = "!<arch>\ndebian-binary   ";
  bytes.resize(std::max(size, bytes.size()), 'x');
  bytes.resize(size);
  return testing::as_bytes(bytes);
}

std::vector<unsigned char> rpm_package(std::size_t size = 128) {
  std::vector<unsigned char> bytes(size, 0x42);
  const unsigned char lead[] = {0xED, 0xAB, 0xEE, 0xDB};
  for (std::size_t i = 0; i < 4 && i < size; ++i) bytes[i] = lead[i];
  return bytes;
}

class PackageManagerInstallTest : public ::testing::Test {
 protected:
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
    env_.installed_path = root_.path() / "app" / "orvane";
    setenv("PATH", bin_.c_str(), 1);
  }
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
           << "  readlink \"$last\" > \"$rec/staged_link\"\n"
           << "  cp \"$last\" \"$rec/staged_copy\"\n"
           << "fi\n"
           << body << "\n";
    std::filesystem::path file = bin_ / name;
    write_file(file, script.str());
    std::filesystem::permissions(file, std::filesystem::perms(0755));
  }

  // A program that exits with `code`, or none at all for kMissing.
  void exits_with(const std::string& name, int code) {
    if (code != kMissing) stand_in(name, "exit " + std::to_string(code));
  }

  // A password prompt printing `output` (a printf format: octal escapes
  // allowed) and exiting with `code`.
  void prompt(const std::string& name, int code, const std::string& output) {
    if (code != kMissing) stand_in(name, "printf '" + output + "'\nexit " + std::to_string(code));
  }

  // sudo: "-S" reads the password from its standard input, unless its
  // credentials are `cached`, and exits with `validate`; a command after it
  // (anything but "-v") would run with what is left of that input. "-n" runs
  // the command, which reads whatever its standard input holds, and exits
  // with `command`. Plain sudo exits with `plain`.
  void sudo(int validate, int command, int plain, bool cached = false) {
    std::string read_password = cached ? ":" : "cat >> \"$rec/sudo_stdin\"";
    stand_in("sudo", "case \"$1\" in\n"
                     "  -S) " + read_password + "\n"
                     "      if [ \"$2\" != -v ]; then cat >> \"$rec/command_stdin\"; fi\n"
                     "      exit " + std::to_string(validate) + ";;\n"
                     "  -n) cat >> \"$rec/command_stdin\"; exit " + std::to_string(command) +
                     ";;\n"
                     "esac\nexit " + std::to_string(plain));
  }

  std::vector<std::string> calls() const {
    std::vector<std::string> lines;
    std::istringstream in(read_file(record_ / "calls"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // `staged` is this process's sealed memory file `name` holding exactly
  // `package`, as the stand-in saw it.
  void expect_sealed_package(const std::string& staged, const std::string& name,
                             const std::vector<unsigned char>& package) const {
    const std::string prefix = "/proc/" + std::to_string(getpid()) + "/fd/";
    EXPECT_EQ(staged.rfind(prefix, 0), 0u) << staged;
    EXPECT_EQ(read_file(record_ / "staged_link"), "/memfd:" + name + " (deleted)\n");
    EXPECT_EQ(testing::as_bytes(read_file(record_ / "staged_copy")), package);
    // The descriptor is closed once the install is over.
    EXPECT_FALSE(std::filesystem::exists(staged)) << staged;
  }

  // Nothing was left in any temporary location.
  void expect_no_staging() const {
    EXPECT_TRUE(testing::list_dir(env_.temp_dir).empty());
    EXPECT_TRUE(testing::list_dir(*env_.cache_dir).empty());
  }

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
  const char* zenity_output;
  int kdialog;
  const char* kdialog_output;
  int sudo_validate;  // kMissing: no sudo at all
  int sudo_command;
  int sudo_plain;
  bool sudo_cached;   // "sudo -S -v" ends without reading its input
  // Expectations. Calls use F for the package file.
  std::vector<std::string> calls;
  std::optional<UpdateErrorKind> error;
  const char* error_message;
  const char* installed_with;  // the debug record's last words, or nullptr
  const char* sudo_stdin;      // what "sudo -S -v" read, or nullptr
  const char* password;        // must appear in no record, argv or environment
};

const char* const kPkexec = "pkexec|dpkg|-i|F";
const char* const kZenity =
    "zenity|--password|--title=Authentication Required|"
    "--text=Enter your password to install the update:";
const char* const kKdialog = "kdialog|--password|Enter your password to install the update:";
const char* const kSudoV = "sudo|-S|-v";
const char* const kSudoN = "sudo|-n|dpkg|-i|F";
const char* const kSudo = "sudo|dpkg|-i|F";

const ChainCase kChainCases[] = {
    {"pkexec succeeds", 0, 0, "unused", 0, "unused", 0, 0, 0, false, {kPkexec}, std::nullopt, "",
     "pkexec", nullptr, nullptr},
    {"pkexec refused, zenity password checked, command on sudo -n", 126, 0, "s3cret-zen\\n", 0,
     "unused", 0, 0, 1, false, {kPkexec, kZenity, kSudoV, kSudoN}, std::nullopt, "", "GUI sudo",
     "s3cret-zen\n", "s3cret-zen"},
    {"zenity cancelled, kdialog password checked", 126, 1, "", 0, "kd pass\\n", 0, 0, 1, false,
     {kPkexec, kZenity, kKdialog, kSudoV, kSudoN}, std::nullopt, "", "GUI sudo", "kd pass\n",
     "kd pass"},
    {"password trimmed and decoded with replacement", 1, 0, "\\t p\\303\\244ss\\377w \\n", 0,
     "", 0, 0, 1, false, {kPkexec, kZenity, kSudoV, kSudoN}, std::nullopt, "", "GUI sudo",
     "p\xC3\xA4ss\xEF\xBF\xBDw\n", "p\xC3\xA4ss\xEF\xBF\xBDw"},
    {"empty password from zenity still goes to sudo -S -v", 1, 0, "\\n", 0, "", 0, 0, 1, false,
     {kPkexec, kZenity, kSudoV, kSudoN}, std::nullopt, "", "GUI sudo", "\n", nullptr},
    // Cached credentials (or NOPASSWD): sudo reads nothing, and the password
    // it left unread reaches no command.
    {"cached credentials, password never read", 1, 0, "cached-pw-9", 0, "", 0, 0, 1, true,
     {kPkexec, kZenity, kSudoV, kSudoN}, std::nullopt, "", "GUI sudo", nullptr, "cached-pw-9"},
    {"checked password but the command fails, plain sudo", 1, 0, "pw-ok", 0, "", 0, 1, 0, false,
     {kPkexec, kZenity, kSudoV, kSudoN, kSudo}, std::nullopt, "", "sudo", "pw-ok\n", "pw-ok"},
    {"both prompts fail, plain sudo", 1, 1, "", 1, "", 1, 1, 0, false,
     {kPkexec, kZenity, kKdialog, kSudo}, std::nullopt, "", "sudo", nullptr, nullptr},
    {"no pkexec and no prompts, plain sudo", kMissing, kMissing, "", kMissing, "", 1, 1, 0, false,
     {kSudo}, std::nullopt, "", "sudo", nullptr, nullptr},
    {"wrong password, plain sudo", 1, 0, "wr0ng-pass", 0, "", 1, 0, 0, false,
     {kPkexec, kZenity, kSudoV, kSudo}, std::nullopt, "", "sudo", "wr0ng-pass\n", "wr0ng-pass"},
    {"every way fails", 1, 1, "", 1, "", 1, 1, 1, false, {kPkexec, kZenity, kKdialog, kSudo},
     UpdateErrorKind::PackageInstallFailed, "Failed to install package", nullptr, nullptr,
     nullptr},
    {"sudo -S -v cannot start, plain sudo not tried", 1, 0, "pw-for-sudo", 0, "", kMissing,
     kMissing, kMissing, false, {kPkexec, kZenity}, UpdateErrorKind::IoFailure,
     "No such file or directory", nullptr, nullptr, "pw-for-sudo"},
    {"nothing can start", kMissing, kMissing, "", kMissing, "", kMissing, kMissing, kMissing,
     false, {}, UpdateErrorKind::IoFailure, "No such file or directory", nullptr, nullptr,
     nullptr},
};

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
    if (c.sudo_validate != kMissing) {
      sudo(c.sudo_validate, c.sudo_command, c.sudo_plain, c.sudo_cached);
    }

    CapturingSink sink;
    auto result = install_update(package, PackageKind::Deb, env_);

    if (c.error) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().kind, *c.error) << result.error().to_string();
      EXPECT_EQ(result.error().message, c.error_message);
    } else {
      EXPECT_TRUE(result.ok()) << result.error().to_string();
    }

    // The package manager gets this process's sealed memory file
    // "package.deb" holding exactly the package; nothing lands in any
    // temporary location.
    const bool staged_seen = !c.calls.empty();
    std::string staged;
    if (staged_seen) {
      staged = staged_path().string();
      expect_sealed_package(staged, "package.deb", package);
    }
    expect_no_staging();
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
    // The command run by "sudo -n" reads an empty standard input.
    EXPECT_EQ(read_file(record_ / "command_stdin"), "");
    if (c.password != nullptr) {
      EXPECT_FALSE(sink.any_contains(c.password));
      EXPECT_EQ(read_file(record_ / "calls").find(c.password), std::string::npos);
      EXPECT_EQ(read_file(record_ / "env").find(c.password), std::string::npos);
    }
  }
}

TEST_F(PackageManagerInstallTest, RpmGoesToRpmUpgradeAsPackageRpm) {
  exits_with("pkexec", 0);
  const std::vector<unsigned char> package = rpm_package(97);
  CapturingSink sink;
  auto result = install_update(package, PackageKind::Rpm, env_);
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  std::string staged = staged_path().string();
  expect_sealed_package(staged, "package.rpm", package);
  EXPECT_EQ(calls(), std::vector<std::string>{"pkexec|rpm|-U|" + staged});
  expect_no_staging();
}

struct ContentCase {
  const char* name;
  PackageKind kind;
  std::vector<unsigned char> bytes;
  bool accepted;
  bool warning;
};

TEST_F(PackageManagerInstallTest, PackageContentTestsGateStaging) {
  std::vector<unsigned char> gzip_archive = {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00};
  gzip_archive.resize(200, 0);
  std::vector<unsigned char> wrong_member = debian_package(40);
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
  exits_with("pkexec", 0);
  for (const ContentCase& c : cases) {
    SCOPED_TRACE(c.name);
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

// The package never lands in a temporary location, so their state does not
// matter: unusable, missing, read-only or full, the install goes ahead.
TEST_F(PackageManagerInstallTest, TemporaryLocationsPlayNoPart) {
  struct Case {
    const char* name;
    bool temp_dir_is_a_file;
    bool no_cache_dir;
    bool read_only_and_full;  // tmpfs mounts: a read-only temp dir, a full cache dir
  };
  static const Case kCases[] = {
      {"all usable", false, false, false},
      {"temp dir is a file", true, false, false},
      {"no location at all", true, true, false},
      {"read-only temp dir and full cache dir", false, false, true},
  };
  const std::vector<unsigned char> package = debian_package(256 * 1024);
  exits_with("pkexec", 0);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(env_.temp_dir);
    std::filesystem::create_directories(env_.temp_dir);
    std::filesystem::remove(record_ / "staged_copy");
    InstallEnvironment env = env_;
    if (c.temp_dir_is_a_file) {
      std::filesystem::remove(env.temp_dir);
      write_file(env.temp_dir, "not a directory");
    }
    if (c.no_cache_dir) {
      env.cache_dir.reset();
      env.installed_path = root_.path() / "missing" / "orvane";
    }
    std::optional<testing::ScopedTmpfs> read_only;
    std::optional<testing::ScopedTmpfs> full;
    if (c.read_only_and_full) {
      read_only.emplace(env.temp_dir, "64k");
      full.emplace(*env.cache_dir, "16k");
      if (!read_only->mounted() || !full->mounted() || !read_only->make_read_only()) {
        GTEST_SKIP() << "cannot mount a tmpfs here";
      }
    }
    auto result = install_update(package, PackageKind::Deb, env);
    ASSERT_TRUE(result.ok()) << result.error().to_string();
    expect_sealed_package(staged_path().string(), "package.deb", package);
    if (!c.temp_dir_is_a_file) {
      EXPECT_TRUE(testing::list_dir(env.temp_dir).empty());
    }
    EXPECT_TRUE(testing::list_dir(*env_.cache_dir).empty());
    EXPECT_TRUE(testing::list_dir(env_.installed_path.parent_path()).empty());
  }
}

// Another process of the same user works on everything it can reach while
// the privilege prompt (a stand-in pkexec) waits: it writes to, truncates and
// appends to the package path, and replaces every file in the temporary
// locations. What the package manager then reads is still the verified
// package.
TEST_F(PackageManagerInstallTest, PackageSwappedDuringThePromptIsNotWhatRootReads) {
  const std::vector<unsigned char> package = debian_package(70000);
  const std::string rec = record_.string();
  write_file(record_ / "evil", "!<arch>\ndebian-binary   evil bytes of another package");
  stand_in("pkexec",
           "touch \"$rec/prompt_up\"\n"
           "i=0\n"
           "while [ ! -f \"$rec/swapped\" ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\n"
           "cat \"$last\" > \"$rec/read_by_root\"\n"
           "exit 0");
  // The swapper: a separate process of the same user, looping over every
  // way to change the file until it has tried each many times.
  const std::string swapper =
      "PATH=/usr/bin:/bin\n"
      "i=0\n"
      "while [ ! -f '" + rec + "/prompt_up' ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\n"
      "path=$(cat '" + rec + "/staged_path')\n"
      "n=0\n"
      "exec 2>/dev/null\n"
      "while [ $n -lt 50 ]; do\n"
      "  cat '" + rec + "/evil' > \"$path\"\n"
      "  cat '" + rec + "/evil' >> \"$path\"\n"
      "  truncate -s 0 \"$path\"\n"
      "  dd if='" + rec + "/evil' of=\"$path\" conv=notrunc status=none\n"
      "  for f in '" + env_.temp_dir.string() + "'/* '" + env_.temp_dir.string() + "'/*/* \\\n"
      "           '" + env_.cache_dir->string() + "'/* '" + env_.cache_dir->string() + "'/*/*; do\n"
      "    [ -f \"$f\" ] && cp '" + rec + "/evil' \"$f\"\n"
      "  done\n"
      "  n=$((n+1))\n"
      "done\n"
      "touch '" + rec + "/swapped'\n";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", swapper.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  auto result = install_update(package, PackageKind::Deb, env_);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  ASSERT_TRUE(std::filesystem::exists(record_ / "swapped")) << "the swapper never ran";
  EXPECT_EQ(sha256_hex(read_file(record_ / "read_by_root")),
            sha256_hex(std::string(package.begin(), package.end())));
  EXPECT_EQ(testing::as_bytes(read_file(record_ / "read_by_root")), package);
}

// The install killed while the privilege prompt is up leaves nothing on
// disk, and the package it held can no longer be opened through its path.
TEST_F(PackageManagerInstallTest, KilledDuringThePromptLeavesNothingBehind) {
  stand_in("pkexec",
           "touch \"$rec/prompt_up\"\n"
           "i=0\n"
           "while [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\n"
           "exit 0");
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Its own process group, so the kill reaches the stand-in prompt too.
    setpgid(0, 0);
    auto result = install_update(debian_package(), PackageKind::Deb, env_);
    _exit(result.ok() ? 0 : 1);
  }
  setpgid(pid, pid);
  for (int i = 0; i < 1200 && !std::filesystem::exists(record_ / "prompt_up"); ++i) {
    usleep(50 * 1000);
  }
  ASSERT_TRUE(std::filesystem::exists(record_ / "prompt_up")) << "the prompt never came up";
  const std::filesystem::path staged = staged_path();
  ASSERT_EQ(kill(-pid, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_FALSE(std::filesystem::exists(staged)) << staged;
  expect_no_staging();
  EXPECT_TRUE(testing::list_dir(env_.installed_path.parent_path()).empty());
}

// Standard output and error of the command run by sudo -n are the program's own:
// a package manager that prints a lot can never fill a pipe nobody reads.
TEST_F(PackageManagerInstallTest, TalkativeSudoWritesToTheProgramsStreams) {
  exits_with("pkexec", 1);
  prompt("zenity", 0, "pw");
  stand_in("sudo",
           "if [ \"$1\" = -S ]; then cat > /dev/null; exit 0; fi\n"
           "head -c 300000 /dev/zero\n"
           "head -c 300000 /dev/zero >&2\n"
           "exit 0");
  std::filesystem::path captured = root_.path() / "streams";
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
  EXPECT_EQ(std::filesystem::file_size(captured), 600000u);
}

TEST_F(PackageManagerInstallTest, DebugRecordQuotesTheStagedPath) {
  exits_with("pkexec", 0);
  CapturingSink sink;
  auto result = privileged_install("dpkg", "-i", "/x/we\"ird\\na\tme\xff");
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  EXPECT_EQ(sink.messages(log::Level::Debug),
            std::vector<std::string>{"installed \"/x/we\\\"ird\\\\na\\tme\\xFF\" with pkexec"});
}

}  // namespace
}  // namespace orvane
