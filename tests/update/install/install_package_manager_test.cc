// SPDX-License-Identifier: MIT
// Debian/RPM installation through stand-in "pkexec", "zenity", "kdialog",
// "sudo", "dpkg-deb" and "apt-get" programs, named by absolute path as the
// system's own are. Each records its arguments, its environment and what it
// read on standard input (the package, named "/dev/stdin"), then exits as
// the case says. The stand-in sudo asks for the password on its terminal as
// the real one does. The real programs are tested in
// privileged_install_test.cc.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sodium.h>

#include "support/temp_dir.h"
#include "base/cancel.h"
#include "update/install/dependency_check.h"
#include "update/install/install.h"
#include "update/install/install_internal.h"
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
    // A PATH that leads nowhere useful: nothing may be looked up on it.
    setenv("PATH", bin_.c_str(), 1);
    for (std::string* program : {&programs_.pkexec, &programs_.sudo, &programs_.zenity,
                                 &programs_.kdialog, &programs_.dpkg, &programs_.dpkg_deb,
                                 &programs_.apt_get, &programs_.rpm}) {
      *program = (bin_ / std::filesystem::path(*program).filename()).string();
    }
    // No dependencies unless a case declares some.
    stand_in("dpkg-deb", "exit 0");
  }
  void TearDown() override { setenv("PATH", saved_path_.c_str(), 1); }

  UpdateResult<std::monostate> install(std::span<const unsigned char> package,
                                       PackageKind kind = PackageKind::Deb,
                                       const CancelToken* cancel = nullptr) {
    return install_detail::install_with_package_manager(package, kind, programs_, "0.2.0",
                                                        cancel);
  }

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
           << "if [ \"$last\" = /dev/stdin ]; then\n"
           << "  readlink -f /dev/stdin > \"$rec/staged_link\"\n"
           << "  cat /dev/stdin > \"$rec/staged_copy\"\n"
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

  // sudo. With "-p PROMPT --" (the terminal way): in `asks` mode it shows
  // the prompt on its terminal with echo off and reads a line, which must be
  // `expected`; a wrong one is met with the prompt again, as sudo does, and
  // a second read. Then it "runs" the command: records what its standard
  // input holds and exits with `command`. Plain "sudo --" exits with
  // `plain`.
  void sudo(bool asks, const std::string& expected, int command, int plain) {
    stand_in("sudo",
             "if [ \"$1\" = -p ]; then\n"
             "  marker=$2\n"
             "  if [ " + std::string(asks ? "1" : "0") + " = 1 ]; then\n"
             "    stty -echo < /dev/tty\n"
             "    printf '%s' \"$marker\" > /dev/tty\n"
             "    IFS= read -r pw < /dev/tty || exit 1\n"
             "    printf '%s\\n' \"$pw\" >> \"$rec/tty_read\"\n"
             "    if [ \"$pw\" != '" + expected + "' ]; then\n"
             "      printf 'Sorry, try again.\\n%s' \"$marker\" > /dev/tty\n"
             "      IFS= read -r pw < /dev/tty && printf '%s\\n' \"$pw\" >> \"$rec/tty_read\"\n"
             "      exit 1\n"
             "    fi\n"
             "  fi\n"
             "  cat >> \"$rec/command_stdin\"\n"
             "  exit " + std::to_string(command) + "\n"
             "fi\n"
             "exit " + std::to_string(plain));
  }

  std::vector<std::string> calls() const {
    std::vector<std::string> lines;
    std::istringstream in(read_file(record_ / "calls"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // The command read the sealed memory file `name` holding exactly
  // `package` on its standard input, named "/dev/stdin".
  void expect_sealed_package(const std::string& name,
                             const std::vector<unsigned char>& package) const {
    EXPECT_EQ(read_file(record_ / "staged_link"), "/memfd:" + name + " (deleted)\n");
    EXPECT_EQ(testing::as_bytes(read_file(record_ / "staged_copy")), package);
  }

  // Nothing was left in any temporary location.
  void expect_no_staging() const {
    EXPECT_TRUE(testing::list_dir(env_.temp_dir).empty());
    EXPECT_TRUE(testing::list_dir(*env_.cache_dir).empty());
  }

  TempDir root_;
  std::filesystem::path bin_;
  std::filesystem::path record_;
  InstallEnvironment env_;
  SystemPrograms programs_;
  std::string saved_path_;
};

struct ChainCase {
  const char* name;
  int pkexec;
  int zenity;
  const char* zenity_output;
  int kdialog;
  const char* kdialog_output;
  bool sudo_present;
  bool sudo_asks;         // false: NOPASSWD or cached credentials
  const char* sudo_expects;
  int sudo_command;       // the command's exit under the terminal way
  int sudo_plain;         // plain sudo's exit
  // Expectations.
  std::vector<std::string> calls;
  std::optional<UpdateErrorKind> error;
  const char* error_message;
  const char* installed_with;  // the debug record's last words, or nullptr
  const char* tty_read;        // what sudo read on its terminal, or nullptr
  const char* password;        // must appear in no record, argv, environment or stdin
};

const char* const kPkexec = "pkexec|dpkg|-i|/dev/stdin";
const char* const kZenity =
    "zenity|--entry|--hide-text|--title=Authentication Required|"
    "--text=Orvane Network needs your password to install version 0.2.0";
const char* const kKdialog =
    "kdialog|--title|Authentication Required|--password|"
    "Orvane Network needs your password to install version 0.2.0";
const char* const kSudoTerminal = "sudo|-p|orvane-update-password:|--|dpkg|-i|/dev/stdin";
const char* const kSudo = "sudo|--|dpkg|-i|/dev/stdin";
const char* const kFailed = "Failed to install package";

const ChainCase kChainCases[] = {
    {"pkexec succeeds", 0, 0, "unused", 0, "unused", true, true, "x", 0, 0, {kPkexec},
     std::nullopt, "", "pkexec", nullptr, nullptr},
    {"pkexec refused, zenity password typed on sudo's terminal", 126, 0, "s3cret-zen\\n", 0,
     "unused", true, true, "s3cret-zen", 0, 1, {kPkexec, kZenity, kSudoTerminal}, std::nullopt,
     "", "GUI sudo", "s3cret-zen\n", "s3cret-zen"},
    {"no agent for pkexec, zenity cancelled, kdialog password", 127, 1, "", 0, "kd pass\\n",
     true, true, "kd pass", 0, 1, {kPkexec, kZenity, kKdialog, kSudoTerminal}, std::nullopt, "",
     "GUI sudo", "kd pass\n", "kd pass"},
    {"password trimmed and decoded with replacement", 126, 0, "\\t p\\303\\244ss\\377w \\n", 0,
     "", true, true, "p\xC3\xA4ss\xEF\xBF\xBDw", 0, 1, {kPkexec, kZenity, kSudoTerminal},
     std::nullopt, "", "GUI sudo", "p\xC3\xA4ss\xEF\xBF\xBDw\n", "p\xC3\xA4ss\xEF\xBF\xBDw"},
    // NOPASSWD or cached credentials: sudo never asks, and the password
    // goes nowhere.
    {"sudo does not ask, password never typed", 126, 0, "unasked-pw-9", 0, "", true, false, "",
     0, 1, {kPkexec, kZenity, kSudoTerminal}, std::nullopt, "", "GUI sudo", nullptr,
     "unasked-pw-9"},
    {"pkexec allowed but the package manager failed: no password asked", 1, 0, "pw", 0, "",
     true, true, "pw", 0, 0, {kPkexec}, UpdateErrorKind::PackageInstallFailed, kFailed, nullptr,
     nullptr, nullptr},
    {"pkexec allowed, package manager killed: no password asked", 137, 0, "pw", 0, "", true,
     true, "pw", 0, 0, {kPkexec}, UpdateErrorKind::PackageInstallFailed, kFailed, nullptr,
     nullptr, nullptr},
    {"wrong password: asked again, the terminal hangs up, no further way", 126, 0, "wr0ng-pass",
     0, "", true, true, "right-pass", 0, 0, {kPkexec, kZenity, kSudoTerminal},
     UpdateErrorKind::PackageInstallFailed,
     "Failed to install package: sudo did not accept the password", nullptr, "wr0ng-pass\n",
     "wr0ng-pass"},
    {"password accepted but the command fails: no further way", 126, 0, "pw-ok", 0, "", true,
     true, "pw-ok", 1, 0, {kPkexec, kZenity, kSudoTerminal},
     UpdateErrorKind::PackageInstallFailed, kFailed, nullptr, "pw-ok\n", "pw-ok"},
    {"both prompts fail, plain sudo", 126, 1, "", 1, "", true, true, "x", 1, 0,
     {kPkexec, kZenity, kKdialog, kSudo}, std::nullopt, "", "sudo", nullptr, nullptr},
    {"no pkexec and no prompts, plain sudo", kMissing, kMissing, "", kMissing, "", true, true,
     "x", 1, 0, {kSudo}, std::nullopt, "", "sudo", nullptr, nullptr},
    {"every way fails", 126, 1, "", 1, "", true, true, "x", 1, 1,
     {kPkexec, kZenity, kKdialog, kSudo}, UpdateErrorKind::PackageInstallFailed, kFailed,
     nullptr, nullptr, nullptr},
    {"sudo cannot start with a password, plain sudo not tried", 126, 0, "pw-for-sudo", 0, "",
     false, true, "", 0, 0, {kPkexec, kZenity}, UpdateErrorKind::IoFailure,
     "No such file or directory", nullptr, nullptr, "pw-for-sudo"},
    {"nothing can start", kMissing, kMissing, "", kMissing, "", false, true, "", 0, 0, {},
     UpdateErrorKind::IoFailure, "No such file or directory", nullptr, nullptr, nullptr},
};

TEST_F(PackageManagerInstallTest, PrivilegeChainTriesEachWayInOrder) {
  const std::vector<unsigned char> package = debian_package();
  for (const ChainCase& c : kChainCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(record_);
    std::filesystem::create_directories(record_);
    for (const char* name : {"pkexec", "zenity", "kdialog", "sudo"}) {
      std::filesystem::remove(bin_ / name);
    }
    exits_with("pkexec", c.pkexec);
    prompt("zenity", c.zenity, c.zenity_output);
    prompt("kdialog", c.kdialog, c.kdialog_output);
    if (c.sudo_present) sudo(c.sudo_asks, c.sudo_expects, c.sudo_command, c.sudo_plain);

    CapturingSink sink;
    auto result = install(package);

    if (c.error) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().kind, *c.error) << result.error().to_string();
      EXPECT_EQ(result.error().message, c.error_message);
    } else {
      EXPECT_TRUE(result.ok()) << result.error().to_string();
    }
    // Every way that ran got the sealed package on its standard input.
    if (!c.calls.empty() && c.calls.back().find("/dev/stdin") != std::string::npos) {
      expect_sealed_package("package.deb", package);
    }
    expect_no_staging();
    // The dependency check comes first; the package manager is named by
    // its absolute path.
    std::vector<std::string> expected_calls = {"dpkg-deb|-f|/dev/stdin|Pre-Depends|Depends"};
    for (std::string line : c.calls) {
      std::size_t at = line.find("|dpkg|");
      if (at != std::string::npos) line.replace(at, 6, "|" + programs_.dpkg + "|");
      expected_calls.push_back(line);
    }
    EXPECT_EQ(calls(), expected_calls);

    std::vector<std::string> expected_debug;
    if (c.installed_with != nullptr) {
      expected_debug.push_back(std::string("installed \"/dev/stdin\" with ") + c.installed_with);
    }
    EXPECT_EQ(sink.messages(log::Level::Debug), expected_debug);
    if (c.tty_read != nullptr) {
      EXPECT_EQ(read_file(record_ / "tty_read"), c.tty_read);
    } else {
      EXPECT_FALSE(std::filesystem::exists(record_ / "tty_read"));
    }
    // The command under sudo read the package and nothing else.
    if (std::filesystem::exists(record_ / "command_stdin")) {
      EXPECT_EQ(testing::as_bytes(read_file(record_ / "command_stdin")), package);
    }
    if (c.password != nullptr) {
      EXPECT_FALSE(sink.any_contains(c.password));
      EXPECT_EQ(read_file(record_ / "calls").find(c.password), std::string::npos);
      EXPECT_EQ(read_file(record_ / "env").find(c.password), std::string::npos);
      EXPECT_EQ(read_file(record_ / "command_stdin").find(c.password), std::string::npos);
    }
  }
}

// Dependencies are settled before anything runs with administrator rights:
// dpkg-deb reads them from the sealed package, apt-get simulates them.
TEST_F(PackageManagerInstallTest, DependenciesAreSettledBeforeAnyPrivilegedWay) {
  struct Case {
    const char* name;
    const char* fields;   // what dpkg-deb prints
    int dpkg_deb;
    int apt_get;          // kMissing: no apt-get at all
    const char* apt_output;
    bool installs;
    const char* error;
  };
  static const Case kCases[] = {
      {"no dependencies", "", 0, 100, "", true, nullptr},
      {"installed dependencies", "Depends: libc6 (>= 2.30), dpkg | foo\\n", 0, 0,
       "0 upgraded, 0 newly installed\\n", true, nullptr},
      {"unmet dependency", "Depends: orvane-missing (>= 1.0)\\n", 0, 100, "E: unmet\\n", false,
       "PackageInstallFailed: the package's dependencies are not installed: "
       "orvane-missing (>= 1.0)"},
      {"dependency apt would install", "Pre-Depends: a\\nDepends: b,\\n c\\n", 0, 0,
       "Inst b (1.0 Debian:12)\\nConf b (1.0 Debian:12)\\n", false,
       "PackageInstallFailed: the package's dependencies are not installed: a, b, c"},
      {"dependency apt would remove something for", "Depends: b\\n", 0, 0,
       "Remv old (1)\\nInst b (1)\\n", false,
       "PackageInstallFailed: the package's dependencies are not installed: b"},
      {"unreadable control file", "", 2, 0, "", false,
       "PackageInstallFailed: cannot read the package's dependencies"},
      {"no apt-get: left to dpkg", "Depends: b\\n", 0, kMissing, "", true, nullptr},
  };
  const std::vector<unsigned char> package = debian_package();
  exits_with("pkexec", 0);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(record_);
    std::filesystem::create_directories(record_);
    std::filesystem::remove(bin_ / "apt-get");
    stand_in("dpkg-deb", std::string("cat /dev/stdin > \"$rec/dpkg_deb_read\"\nprintf '") +
                             c.fields + "'\nexit " + std::to_string(c.dpkg_deb));
    prompt("apt-get", c.apt_get, c.apt_output);
    auto result = install(package);
    EXPECT_EQ(result.ok(), c.installs) << (result.ok() ? "" : result.error().to_string());
    if (c.error != nullptr && !result.ok()) {
      EXPECT_EQ(result.error().to_string(), c.error);
    }
    std::vector<std::string> lines = calls();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "dpkg-deb|-f|/dev/stdin|Pre-Depends|Depends");
    // dpkg-deb read the sealed package, as the user.
    EXPECT_EQ(testing::as_bytes(read_file(record_ / "dpkg_deb_read")), package);
    const bool pkexec_ran = lines.back().rfind("pkexec|", 0) == 0;
    EXPECT_EQ(pkexec_ran, c.installs);
  }
}

TEST_F(PackageManagerInstallTest, RpmGoesToRpmUpgradeAsPackageRpm) {
  exits_with("pkexec", 0);
  const std::vector<unsigned char> package = rpm_package(97);
  CapturingSink sink;
  auto result = install(package, PackageKind::Rpm);
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  expect_sealed_package("package.rpm", package);
  // rpm settles dependencies itself: no dpkg-deb, no apt-get.
  EXPECT_EQ(calls(), std::vector<std::string>{"pkexec|" + programs_.rpm + "|-U|/dev/stdin"});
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
    auto result = install(c.bytes, c.kind);
    EXPECT_EQ(result.ok(), c.accepted);
    if (!c.accepted) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().kind, UpdateErrorKind::InvalidPackage);
      EXPECT_EQ(result.error().message, "invalid updater binary format");
      EXPECT_TRUE(calls().empty()) << "nothing may run for a rejected package";
    } else {
      ASSERT_FALSE(calls().empty());
      EXPECT_EQ(calls().back().rfind("pkexec|", 0), 0u);
    }
    std::vector<std::string> expected_warnings;
    if (c.warning) expected_warnings.push_back("update is not a valid deb package");
    EXPECT_EQ(sink.messages(log::Level::Warning), expected_warnings);
    EXPECT_TRUE(testing::list_dir(env_.temp_dir).empty());
  }
}

// The package never lands in a temporary location (TMPDIR, the cache
// directory), so their state does not matter: unusable, missing, read-only
// or full, the install goes ahead.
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
    setenv("TMPDIR", env.temp_dir.c_str(), 1);
    if (env.cache_dir) {
      setenv("XDG_CACHE_HOME", env.cache_dir->c_str(), 1);
    } else {
      unsetenv("XDG_CACHE_HOME");
    }
    auto result = install(package);
    unsetenv("TMPDIR");
    unsetenv("XDG_CACHE_HOME");
    ASSERT_TRUE(result.ok()) << result.error().to_string();
    expect_sealed_package("package.deb", package);
    if (!c.temp_dir_is_a_file) {
      EXPECT_TRUE(testing::list_dir(env.temp_dir).empty());
    }
    EXPECT_TRUE(testing::list_dir(*env_.cache_dir).empty());
    EXPECT_TRUE(testing::list_dir(env_.installed_path.parent_path()).empty());
  }
}

// Another process works on everything it can reach while the privilege
// prompt (a stand-in pkexec) waits: it writes to, truncates and appends to
// every memory file of this process it can open, and replaces every file in
// the temporary locations. What the package manager then reads on its
// standard input is still the verified package.
TEST_F(PackageManagerInstallTest, PackageSwappedDuringThePromptIsNotWhatRootReads) {
  const std::vector<unsigned char> package = debian_package(70000);
  const std::string rec = record_.string();
  write_file(record_ / "evil", "!<arch>\ndebian-binary   evil bytes of another package");
  stand_in("pkexec",
           "touch \"$rec/prompt_up\"\n"
           "i=0\n"
           "while [ ! -f \"$rec/swapped\" ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\n"
           "cat /dev/stdin > \"$rec/read_by_root\"\n"
           "exit 0");
  const std::string swapper =
      "PATH=/usr/bin:/bin\n"
      "i=0\n"
      "while [ ! -f '" + rec + "/prompt_up' ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\n"
      "n=0\n"
      "exec 2>/dev/null\n"
      "while [ $n -lt 50 ]; do\n"
      "  for path in /proc/" + std::to_string(getpid()) + "/fd/*; do\n"
      "    case $(readlink \"$path\") in /memfd:*) ;; *) continue;; esac\n"
      "    cat '" + rec + "/evil' 1<> \"$path\"\n"
      "    cat '" + rec + "/evil' >> \"$path\"\n"
      "    truncate -s 0 \"$path\"\n"
      "    dd if='" + rec + "/evil' of=\"$path\" conv=notrunc status=none\n"
      "  done\n"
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
  auto result = install(package);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  ASSERT_TRUE(std::filesystem::exists(record_ / "swapped")) << "the swapper never ran";
  EXPECT_EQ(sha256_hex(read_file(record_ / "read_by_root")),
            sha256_hex(std::string(package.begin(), package.end())));
}

// The install killed while the privilege prompt is up leaves nothing on
// disk.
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
    auto result = install(debian_package());
    _exit(result.ok() ? 0 : 1);
  }
  setpgid(pid, pid);
  for (int i = 0; i < 1200 && !std::filesystem::exists(record_ / "prompt_up"); ++i) {
    usleep(50 * 1000);
  }
  ASSERT_TRUE(std::filesystem::exists(record_ / "prompt_up")) << "the prompt never came up";
  ASSERT_EQ(kill(-pid, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  expect_no_staging();
  EXPECT_TRUE(testing::list_dir(env_.installed_path.parent_path()).empty());
}

// Standard output and error of the command run under sudo are the
// program's own: a package manager that prints a lot can never fill a pipe
// nobody reads.
TEST_F(PackageManagerInstallTest, TalkativeSudoWritesToTheProgramsStreams) {
  exits_with("pkexec", 126);
  prompt("zenity", 0, "pw");
  stand_in("sudo",
           "cat > /dev/null\n"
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
  auto result = install(debian_package());
  dup2(saved_out, STDOUT_FILENO);
  dup2(saved_err, STDERR_FILENO);
  close(saved_out);
  close(saved_err);
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  EXPECT_EQ(std::filesystem::file_size(captured), 600000u);
}

// A memory file as the download leaves it: `contents` written, `seals` on,
// and a read-only private mapping of `mapped` bytes from its start.
class MemoryFile {
 public:
  MemoryFile(const std::vector<unsigned char>& contents, int seals, std::size_t mapped,
             int protection = PROT_READ)
      : fd_(memfd_create("orvane-package", MFD_CLOEXEC | MFD_ALLOW_SEALING)), mapped_(mapped) {
    if (fd_ < 0 || write(fd_, contents.data(), contents.size()) !=
                       static_cast<ssize_t>(contents.size())) {
      ADD_FAILURE() << "cannot fill a memory file";
      return;
    }
    if (seals != 0 && fcntl(fd_, F_ADD_SEALS, seals) != 0) ADD_FAILURE() << "cannot seal";
    void* data = mmap(nullptr, mapped_, protection, MAP_PRIVATE, fd_, 0);
    if (data == MAP_FAILED) {
      ADD_FAILURE() << "cannot map a memory file";
      return;
    }
    data_ = static_cast<unsigned char*>(data);
  }
  ~MemoryFile() {
    if (data_ != nullptr) munmap(data_, mapped_);
    if (fd_ >= 0) close(fd_);
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  int fd() const { return fd_; }
  const unsigned char* data() const { return data_; }

 private:
  int fd_;
  std::size_t mapped_;
  unsigned char* data_ = nullptr;
};

// The download's own sealed memory file goes to root as it is; a file that
// is not sealed against every change, or whose bytes are not the ones this
// process verified, is refused with one error before anything runs.
TEST_F(PackageManagerInstallTest, AdoptedMemoryFileMustBeSealedAndHoldTheVerifiedBytes) {
  constexpr int kAllSeals = F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL;
  const std::vector<unsigned char> package = debian_package(5000);
  std::vector<unsigned char> shifted(package.size() + 1, 'x');
  std::copy(package.begin(), package.end(), shifted.begin() + 1);
  const std::vector<unsigned char> plain_memory = package;
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const char* const kNotSealed = "the package's memory file is not sealed";
  const char* const kNotThePackage = "the package's memory file does not hold the verified package";

  struct Case {
    const char* name;
    int seals;
    const std::vector<unsigned char>* contents;
    int protection;
    std::ptrdiff_t skip;          // the bytes begin this far into the mapping
    std::size_t size;             // how many bytes the view claims
    bool bytes_of_another_file;   // the view reads a second, equal sealed file
    bool bytes_in_plain_memory;   // the view reads a copy in ordinary memory
    const char* error;            // nullptr: installed from the adopted file
  };
  const Case cases[] = {
      {"every seal, its own read-only mapping", kAllSeals, &package, PROT_READ, 0,
       package.size(), false, false, nullptr},
      {"no seals at all", 0, &package, PROT_READ, 0, package.size(), false, false, kNotSealed},
      {"still writable", kAllSeals & ~F_SEAL_WRITE, &package, PROT_READ, 0, package.size(), false,
       false, kNotSealed},
      {"may still grow", kAllSeals & ~F_SEAL_GROW, &package, PROT_READ, 0, package.size(), false,
       false, kNotSealed},
      {"may still shrink", kAllSeals & ~F_SEAL_SHRINK, &package, PROT_READ, 0, package.size(),
       false, false, kNotSealed},
      {"seals not sealed", kAllSeals & ~F_SEAL_SEAL, &package, PROT_READ, 0, package.size(), false,
       false, kNotSealed},
      {"file one byte longer than the bytes", kAllSeals, &package, PROT_READ, 0,
       package.size() - 1, false, false, kNotThePackage},
      {"file shorter than the bytes", kAllSeals, &package, PROT_READ, 0, package.size() + 1,
       false, false, kNotThePackage},
      {"bytes of another file with the same contents", kAllSeals, &package, PROT_READ, 0,
       package.size(), true, false, kNotThePackage},
      {"bytes in plain memory", kAllSeals, &package, PROT_READ, 0, package.size(), false, true,
       kNotThePackage},
      {"bytes in a writable private mapping", kAllSeals, &package, PROT_READ | PROT_WRITE, 0,
       package.size(), false, false, kNotThePackage},
      {"bytes that begin inside the file", kAllSeals, &shifted, PROT_READ, 1, shifted.size(),
       false, false, kNotThePackage},
  };
  exits_with("pkexec", 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(record_);
    std::filesystem::create_directories(record_);
    MemoryFile file(*c.contents, c.seals, c.contents->size() + page, c.protection);
    MemoryFile other(*c.contents, kAllSeals, c.contents->size() + page);
    ASSERT_NE(file.data(), nullptr);
    ASSERT_NE(other.data(), nullptr);
    const unsigned char* view = file.data();
    if (c.bytes_of_another_file) view = other.data();
    if (c.bytes_in_plain_memory) view = plain_memory.data();
    const SealedPackage adopted{file.fd(), std::span<const unsigned char>(view + c.skip, c.size)};

    CapturingSink sink;
    auto result = install_detail::install_with_package_manager(adopted, PackageKind::Deb,
                                                                programs_, "0.2.0", nullptr);
    if (c.error == nullptr) {
      ASSERT_TRUE(result.ok()) << result.error().to_string();
      // Root read the adopted file itself, not a copy.
      expect_sealed_package("orvane-package", package);
      ASSERT_EQ(calls().size(), 2u);
      EXPECT_EQ(calls().back(), "pkexec|" + programs_.dpkg + "|-i|/dev/stdin");
    } else if (result.ok()) {
      ADD_FAILURE() << "a memory file that does not prove the verified bytes was installed";
    } else {
      EXPECT_EQ(result.error().kind, UpdateErrorKind::IoFailure);
      EXPECT_EQ(result.error().message, c.error);
      EXPECT_TRUE(calls().empty()) << "nothing may run for a refused memory file";
      EXPECT_TRUE(sink.messages(log::Level::Warning).empty());
    }
    expect_no_staging();
  }
}

TEST(PackageManagerTextTest, PromptSaysWhoAsksAndWhy) {
  EXPECT_EQ(install_detail::password_prompt_text("0.2.0"),
            "Orvane Network needs your password to install version 0.2.0");
  EXPECT_EQ(install_detail::password_prompt_text(""),
            "Orvane Network needs your password to install an update");
}

TEST(PackageManagerTextTest, DependencyListJoinsPreDependsAndDependsClauses) {
  struct Case {
    const char* fields;
    const char* expected;
  };
  static const Case kCases[] = {
      {"", ""},
      {"Depends: a\n", "a"},
      {"Pre-Depends: a (>= 1)\nDepends: b | c, d\n", "a (>= 1), b | c, d"},
      {"Depends: a,\n b (<< 2),\n  c\n", "a, b (<< 2), c"},
      {"Depends: a,\nRecommends: r\n s\n", "a"},
      {"Description: Depends: x\nDepends: y\n", "y"},
      {"Depends: , ,a,,\n", "a"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(dependency_list(c.fields), c.expected) << c.fields;
  }
}

TEST(PackageManagerTextTest, DebugRecordQuotesThePath) {
  EXPECT_EQ(install_detail::quote_for_log("/x/we\"ird\\na\tme\xff"),
            "\"/x/we\\\"ird\\\\na\\tme\\xFF\"");
}

}  // namespace
}  // namespace orvane
