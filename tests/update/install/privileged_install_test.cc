// SPDX-License-Identifier: MIT
// The package manager route on the real pkexec, polkitd, sudo, dpkg and apt,
// inside a private mount namespace: copies of /etc/passwd, /etc/shadow,
// /etc/group and /var/lib/dpkg, empty /etc/sudoers.d, /etc/polkit-1/rules.d,
// /opt and /run/dbus, a system bus and polkitd of our own. A test user runs
// the install; only the password dialog is a stand-in (bound over
// /usr/bin/zenity), as the graphical prompt is not what is under test here.
// The test package's pre-installation script records the digest of what
// dpkg reads from "/dev/stdin". Needs root; skipped otherwise.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sodium.h>

#include "base/cancel.h"
#include "support/temp_dir.h"
#include "update/install/install.h"
#include "update/install/install_internal.h"
#include "update/install/install_test_util.h"

namespace orvane {
namespace {

using testing::read_file;
using testing::write_file;

constexpr uid_t kUser = 4242;
constexpr const char* kUserName = "orvtest";
constexpr const char* kPassword = "right-pass-7Q";
constexpr const char* kPackageName = "orvane-test-pkg";
constexpr const char* kRecord = "/opt/orvane-test-record";

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  char hex[2 * sizeof digest + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return hex;
}

// Runs a shell command line as root (setup and inspection only); its exit
// status.
int shell(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string shell_output(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  for (std::size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
  pclose(pipe);
  return out;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

bool bind_over(const std::string& from, const std::string& onto) {
  return mount(from.c_str(), onto.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

// What the installing process reported.
struct Outcome {
  bool finished = false;  // false: it was killed
  bool ok = false;
  std::string error;
};

// The private world, set up once for the whole suite.
class PrivilegedWorld {
 public:
  // Empty when the machine cannot host it; the reason otherwise.
  std::string set_up() {
    if (geteuid() != 0) return "needs root";
    for (const char* program : {"/usr/bin/pkexec", "/usr/lib/polkit-1/polkitd",
                                "/usr/bin/dbus-daemon", "/usr/bin/sudo", "/usr/bin/dpkg",
                                "/usr/bin/dpkg-deb", "/usr/bin/apt-get", "/usr/bin/zenity"}) {
      if (access(program, X_OK) != 0) return std::string(program) + " is not installed";
    }
    if (getpwuid(kUser) != nullptr || getpwnam(kUserName) != nullptr) {
      return "the test user id is taken";
    }
    if (!testing::private_mount_namespace()) return "no private mount namespace";
    state_ = root_.path().string();
    if (mount("tmpfs", state_.c_str(), "tmpfs", 0, "mode=0755,size=256m") != 0) {
      return "cannot mount a tmpfs";
    }
    const std::string s = state_;
    const std::string user_dir = s + "/user";
    int rc = shell(
        "set -e; cd " + s + "; mkdir -p dpkg opt sudoers.d rules run-sudo run-dbus apt-cache "
        "lectured user debs; cp -a /var/lib/dpkg/. dpkg/; : > dpkg.log; "
        "cp /etc/passwd /etc/shadow /etc/group .; "
        "echo '" + std::string(kUserName) + ":x:4242:4242::" + user_dir + ":/bin/sh' >> passwd; "
        "echo \"" + kUserName + ":$(openssl passwd -6 -salt orvtest01 '" + kPassword +
        "'):19000:0:99999:7:::\" >> shadow; "
        "echo '" + kUserName + ":x:4242:' >> group; chown 4242:4242 user; chmod 0777 opt");
    if (rc != 0) return "cannot prepare the state";
    struct Bind {
      std::string from;
      const char* onto;
    };
    const Bind binds[] = {
        {s + "/dpkg", "/var/lib/dpkg"},       {s + "/opt", "/opt"},
        {s + "/passwd", "/etc/passwd"},       {s + "/shadow", "/etc/shadow"},
        {s + "/group", "/etc/group"},         {s + "/sudoers.d", "/etc/sudoers.d"},
        {s + "/rules", "/etc/polkit-1/rules.d"}, {s + "/run-sudo", "/run/sudo"},
        {s + "/run-dbus", "/run/dbus"},       {s + "/dpkg.log", "/var/log/dpkg.log"},
        {s + "/apt-cache", "/var/cache/apt"},
    };
    for (const Bind& b : binds) {
      std::error_code ignored;
      if (!std::filesystem::exists(b.onto)) std::filesystem::create_directories(b.onto, ignored);
      if (!bind_over(b.from, b.onto)) return std::string("cannot bind over ") + b.onto;
    }
    if (std::filesystem::exists("/var/lib/sudo/lectured")) {
      bind_over(s + "/lectured", "/var/lib/sudo/lectured");
    }
    // The password dialog: prints what the row put in "answer", records its
    // arguments.
    write_file(s + "/zenity",
               "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> " + user_dir +
                   "/zenity.calls\ncat " + user_dir + "/answer\n");
    chmod((s + "/zenity").c_str(), 0755);
    if (!bind_over(s + "/zenity", "/usr/bin/zenity")) return "cannot bind over zenity";
    // Stand-ins for what a user's PATH might hold: each run leaves a mark.
    std::filesystem::create_directories(user_dir + "/bin");
    for (const char* name : {"sudo", "dpkg", "pkexec", "zenity", "dpkg-deb", "apt-get"}) {
      const std::string path = user_dir + "/bin/" + name;
      write_file(path, "#!/bin/sh\necho " + std::string(name) + " >> " + user_dir +
                           "/fake.calls\nexit 0\n");
      chmod(path.c_str(), 0755);
    }
    if (!start_daemons()) return "cannot start the system bus and polkitd";
    if (!build_packages()) return "cannot build the test packages";
    return {};
  }

  void tear_down() {
    for (pid_t pid : daemons_) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    daemons_.clear();
  }

  const std::string& state() const { return state_; }
  std::string user_dir() const { return state_ + "/user"; }
  std::string deb(const std::string& version) const {
    return state_ + "/debs/" + kPackageName + "_" + version + ".deb";
  }

 private:
  pid_t start(const std::vector<std::string>& argv) {
    pid_t pid = fork();
    if (pid == 0) {
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      execv(args[0], args.data());
      _exit(127);
    }
    if (pid > 0) daemons_.push_back(pid);
    return pid;
  }

  bool start_daemons() {
    start({"/usr/bin/dbus-daemon", "--system", "--nofork", "--nopidfile"});
    if (!wait_until([] { return std::filesystem::exists("/run/dbus/system_bus_socket"); },
                    std::chrono::seconds(20))) {
      return false;
    }
    start({"/usr/lib/polkit-1/polkitd", "--no-debug"});
    return wait_until(
        [] {
          return shell("/usr/bin/dbus-send --system --print-reply --dest=org.freedesktop.DBus "
                       "/org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner "
                       "string:org.freedesktop.PolicyKit1 2>/dev/null | grep -q 'boolean true'") ==
                 0;
        },
        std::chrono::seconds(30));
  }

  // 2.0: a few files under /opt/orvane-test-pkg; 3.0: the same with a
  // dependency that no repository has. The pre-installation script records
  // what dpkg reads from "/dev/stdin" and, when asked to, takes its time.
  bool build_packages() {
    const std::string preinst =
        "#!/bin/sh\nset -e\nmkdir -p " + std::string(kRecord) + "\n"
        "sha256sum < /dev/stdin | cut -d' ' -f1 > " + kRecord + "/stdin.sha256\n"
        "if [ -e " + kRecord + "/slow ]; then touch " + kRecord + "/preinst-running; "
        "sleep 3; fi\n";
    for (const char* version : {"2.0", "3.0"}) {
      const std::string dir = state_ + "/debs/tree-" + version;
      std::filesystem::create_directories(dir + "/DEBIAN");
      std::filesystem::create_directories(dir + "/opt/orvane-test-pkg");
      write_file(dir + "/opt/orvane-test-pkg/hello", std::string("hello ") + version + "\n");
      write_file(dir + "/opt/orvane-test-pkg/blob", testing::random_bytes(100000, 7));
      std::string control = std::string("Package: ") + kPackageName + "\nVersion: " + version +
                            "\nArchitecture: all\nMaintainer: Test <test@example.org>\n";
      if (std::string(version) == "3.0") {
        control += "Depends: orvane-missing-dependency (>= 1.0)\n";
      }
      control += "Description: test package\n";
      write_file(dir + "/DEBIAN/control", control);
      write_file(dir + "/DEBIAN/preinst", preinst);
      chmod((dir + "/DEBIAN/preinst").c_str(), 0755);
      if (shell("dpkg-deb --root-owner-group -b " + dir + " " + deb(version) + " >/dev/null") !=
          0) {
        return false;
      }
    }
    return true;
  }

  testing::TempDir root_;
  std::string state_;
  std::vector<pid_t> daemons_;
};

PrivilegedWorld* world = nullptr;
std::string* skip_reason = nullptr;

class PrivilegedInstallTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    world = new PrivilegedWorld();
    skip_reason = new std::string(world->set_up());
  }
  static void TearDownTestSuite() {
    world->tear_down();
    delete world;
    delete skip_reason;
  }

  void SetUp() override {
    if (!skip_reason->empty()) GTEST_SKIP() << *skip_reason;
    // A system without the package, no rules, no sudo rights, no marks.
    shell("dpkg --purge " + std::string(kPackageName) + " >/dev/null 2>&1");
    shell("rm -rf " + std::string(kRecord) + " /etc/sudoers.d/* /etc/polkit-1/rules.d/* "
          "/run/sudo/* " + world->user_dir() + "/*.calls " + world->user_dir() + "/sudo.log");
    std::filesystem::create_directories(kRecord);
    chown(kRecord, kUser, kUser);
    answer(kPassword);
  }

  static void answer(const std::string& password) {
    write_file(world->user_dir() + "/answer", password + "\n");
  }

  // pkexec says yes to the test user without asking, after `delay_seconds`.
  static void polkit_allows(int delay_seconds = 0) {
    std::string rule = "polkit.addRule(function(action, subject) {\n"
                       "  if (action.id == 'org.freedesktop.policykit.exec' &&\n"
                       "      subject.user == '" + std::string(kUserName) + "') {\n";
    if (delay_seconds > 0) {
      rule += "    polkit.spawn(['/bin/sleep', '" + std::to_string(delay_seconds) + "']);\n";
    }
    rule += "    return polkit.Result.YES;\n  }\n});\n";
    write_file("/etc/polkit-1/rules.d/50-orvane-test.rules", rule);
    // polkitd reads its rules again when the directory changes.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  }

  static void sudo_allows(const std::string& settings, bool nopasswd = false) {
    const std::string file = "/etc/sudoers.d/orvane-test";
    write_file(file, "Defaults logfile=" + world->user_dir() + "/sudo.log\n" + settings + "\n" +
                         kUserName + " ALL=(root) " + (nopasswd ? "NOPASSWD: " : "") +
                         "/usr/bin/dpkg\n");
    chmod(file.c_str(), 0440);
  }

  // Starts install_with_package_manager for `deb` as the test user, in a
  // process of its own whose PATH leads to stand-ins first. `during`, if
  // given, runs in the test while the install runs, with the process id.
  // `cancel_when` raises the install's cancellation once it holds.
  Outcome install(const std::string& deb,
                  const std::function<void(pid_t)>& during = {},
                  const std::function<bool()>& cancel_when = {}) {
    const std::string bytes = read_file(deb);
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
      close(report[0]);
      setgroups(0, nullptr);
      if (setgid(kUser) != 0 || setuid(kUser) != 0) _exit(120);
      // As an ordinary process of the user: open to the user's other
      // processes, until the installer says otherwise.
      prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
      const std::string home = world->user_dir();
      setenv("HOME", home.c_str(), 1);
      setenv("USER", kUserName, 1);
      setenv("LOGNAME", kUserName, 1);
      setenv("PATH", (home + "/bin:/usr/bin:/bin").c_str(), 1);
      CancelToken token;
      std::thread canceller;
      if (cancel_when) {
        canceller = std::thread([&token, &cancel_when] {
          if (wait_until(cancel_when, std::chrono::seconds(60))) token.cancel();
        });
      }
      auto result = install_detail::install_with_package_manager(
          testing::as_bytes(bytes), PackageKind::Deb, SystemPrograms{}, "2.0", &token);
      if (canceller.joinable()) canceller.join();
      std::string text = result.ok() ? "ok" : result.error().to_string();
      if (write(report[1], text.data(), text.size()) < 0) _exit(121);
      _exit(0);
    }
    close(report[1]);
    report_fd_ = report[1];
    if (during) during(pid);
    Outcome outcome;
    int status = 0;
    waitpid(pid, &status, 0);
    std::string text;
    char buffer[512];
    for (ssize_t got; (got = read(report[0], buffer, sizeof buffer)) > 0;) text.append(buffer, got);
    close(report[0]);
    outcome.finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    outcome.ok = text == "ok";
    outcome.error = outcome.ok ? "" : text;
    return outcome;
  }

  static std::string installed_version() {
    return shell_output("dpkg-query -W -f='${Status} ${Version}' " + std::string(kPackageName) +
                        " 2>/dev/null");
  }

  // What the package's pre-installation script read from "/dev/stdin".
  static std::string digest_root_read() {
    std::string digest = read_file(std::string(kRecord) + "/stdin.sha256");
    if (!digest.empty() && digest.back() == '\n') digest.pop_back();
    return digest;
  }

  void expect_installed_verified(const std::string& deb) {
    EXPECT_EQ(installed_version(), "install ok installed 2.0");
    EXPECT_EQ(digest_root_read(), sha256_hex(read_file(deb)));
    EXPECT_EQ(read_file("/opt/orvane-test-pkg/hello"), "hello 2.0\n");
    EXPECT_EQ(shell_output("dpkg --audit"), "");
  }

  void expect_no_fake_ran() {
    EXPECT_EQ(read_file(world->user_dir() + "/fake.calls"), "")
        << "a program on the user's PATH ran";
  }

  std::string zenity_calls() const { return read_file(world->user_dir() + "/zenity.calls"); }

  // The installing process's descriptor for its report (not the install's).
  int report_fd_ = -1;
};

TEST_F(PrivilegedInstallTest, PkexecWithAnAllowingRuleInstallsThroughDpkg) {
  polkit_allows();
  Outcome outcome = install(world->deb("2.0"));
  ASSERT_TRUE(outcome.ok) << outcome.error;
  expect_installed_verified(world->deb("2.0"));
  EXPECT_EQ(zenity_calls(), "") << "no password is asked for once pkexec has allowed";
  expect_no_fake_ran();
}

// pkexec has no rule and no agent here, so it refuses (127); the password
// from the dialog goes to sudo, whatever sudoers says about caching.
TEST_F(PrivilegedInstallTest, SudoWithThePasswordInstallsUnderEveryCommonSetting) {
  struct Case {
    const char* name;
    const char* settings;
    bool nopasswd;
  };
  static const Case kCases[] = {
      {"default settings", "", false},
      {"no cached credentials", "Defaults timestamp_timeout=0", false},
      {"tty tickets", "Defaults timestamp_type=tty", false},
      {"no password needed", "", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SetUp();
    sudo_allows(c.settings, c.nopasswd);
    Outcome outcome = install(world->deb("2.0"));
    ASSERT_TRUE(outcome.ok) << outcome.error;
    expect_installed_verified(world->deb("2.0"));
    const std::string calls = zenity_calls();
    EXPECT_NE(calls.find("--text=Orvane Network needs your password to install version 2.0"),
              std::string::npos)
        << calls;
    EXPECT_EQ(calls.find(kPassword), std::string::npos);
    // dpkg's standard input was the package and nothing else: the digest
    // above covers every byte of it.
    const std::string log = read_file(world->user_dir() + "/sudo.log");
    EXPECT_NE(log.find("COMMAND=/usr/bin/dpkg -i /dev/stdin"), std::string::npos) << log;
    EXPECT_EQ(log.find(kPassword), std::string::npos);
    expect_no_fake_ran();
  }
}

TEST_F(PrivilegedInstallTest, WrongPasswordInstallsNothingAndTriesNoFurtherWay) {
  sudo_allows("");
  answer("wrong-pass");
  Outcome outcome = install(world->deb("2.0"));
  ASSERT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.error,
            "PackageInstallFailed: Failed to install package: sudo did not accept the password");
  EXPECT_EQ(installed_version(), "");
  EXPECT_EQ(digest_root_read(), "");
  // One sudo run, one refused attempt: plain sudo did not follow.
  const std::string log = read_file(world->user_dir() + "/sudo.log");
  std::size_t runs = 0;
  for (std::size_t at = log.find(kUserName); at != std::string::npos;
       at = log.find(kUserName, at + 1)) {
    ++runs;
  }
  EXPECT_EQ(runs, 1u) << log;
  EXPECT_NE(log.find("incorrect password attempt"), std::string::npos) << log;
  expect_no_fake_ran();
}

// dpkg would unpack the package over the installed one and leave it
// unconfigured; the check refuses it before anything runs as root.
TEST_F(PrivilegedInstallTest, UnmetNewDependencyIsRefusedWithThePackageSystemUntouched) {
  polkit_allows();
  const std::string digest_of_db =
      "find /var/lib/dpkg -type f -print0 | sort -z | xargs -0 sha256sum | sha256sum";
  const std::string before = shell_output(digest_of_db);
  Outcome outcome = install(world->deb("3.0"));
  ASSERT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.error,
            "PackageInstallFailed: the package's dependencies are not installed: "
            "orvane-missing-dependency (>= 1.0)");
  EXPECT_EQ(shell_output(digest_of_db), before);
  EXPECT_EQ(shell("apt-get check >/dev/null 2>&1"), 0);
  EXPECT_EQ(shell_output("dpkg --audit"), "");
  EXPECT_EQ(digest_root_read(), "") << "dpkg ran";
  EXPECT_EQ(zenity_calls(), "");
}

// Another process of the user opens every descriptor of the installing
// process it can reach and writes over it, from the start of the install
// to its end. Root's dpkg still reads exactly the verified package.
TEST_F(PrivilegedInstallTest, SameUserWriterOnEveryDescriptorChangesNothingRootReads) {
  polkit_allows(1);
  const std::string stop = world->user_dir() + "/stop-writer";
  std::filesystem::remove(stop);
  pid_t writer = -1;
  Outcome outcome = install(world->deb("2.0"), [&](pid_t installer) {
    writer = fork();
    if (writer == 0) {
      setgroups(0, nullptr);
      if (setgid(kUser) != 0 || setuid(kUser) != 0) _exit(120);
      const std::string loop =
          "n=0; while [ ! -e " + stop + " ]; do for f in /proc/" + std::to_string(installer) +
          "/fd/*; do case ${f##*/} in 0|1|2|" + std::to_string(report_fd_) + ") continue;; esac; "
          "printf 'evil bytes of another package' 1<>\"$f\" && n=$((n+1)); done; "
          "done 2>/dev/null; echo $n > " + stop + ".count";
      execl("/bin/sh", "sh", "-c", loop.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  });
  write_file(stop, "");
  waitpid(writer, nullptr, 0);
  ASSERT_TRUE(outcome.ok) << outcome.error;
  expect_installed_verified(world->deb("2.0"));
}

// The program is killed while pkexec's authorisation is pending. pkexec
// goes on without it: dpkg reads its own standard input, which no other
// process can reach or replace, so root installs the verified package.
TEST_F(PrivilegedInstallTest, KilledWhileThePromptIsUpRootReadsOnlyTheVerifiedPackage) {
  polkit_allows(3);
  Outcome outcome = install(world->deb("2.0"), [](pid_t installer) {
    wait_until(
        [installer] {
          return shell("pgrep -P " + std::to_string(installer) + " -x pkexec >/dev/null") == 0;
        },
        std::chrono::seconds(20));
    kill(installer, SIGKILL);
  });
  EXPECT_FALSE(outcome.finished);
  // pkexec either goes on without its caller or gives up; both end soon.
  ASSERT_TRUE(wait_until(
      [] { return shell("pgrep -x pkexec >/dev/null || pgrep -x dpkg >/dev/null") != 0; },
      std::chrono::seconds(60)));
  if (installed_version().empty()) {
    EXPECT_EQ(digest_root_read(), "") << "dpkg read something, and installed nothing";
  } else {
    expect_installed_verified(world->deb("2.0"));
  }
}

// An exit request (the cancellation) while root's dpkg runs: the install
// waits for dpkg, which completes.
TEST_F(PrivilegedInstallTest, QuitWhileTheCommandRunsWaitsForDpkgToComplete) {
  struct Case {
    const char* name;
    bool pkexec;
  };
  static const Case kCases[] = {{"pkexec", true}, {"sudo", false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SetUp();
    if (c.pkexec) {
      polkit_allows();
    } else {
      sudo_allows("");
    }
    write_file(std::string(kRecord) + "/slow", "");
    Outcome outcome = install(world->deb("2.0"), {}, [] {
      return std::filesystem::exists(std::string(kRecord) + "/preinst-running");
    });
    EXPECT_TRUE(outcome.ok) << outcome.error;
    expect_installed_verified(world->deb("2.0"));
  }
}

// The program is killed while root's dpkg runs, by either way: dpkg runs on
// to its end and the package system is left whole.
TEST_F(PrivilegedInstallTest, KilledWhileTheCommandRunsDpkgCompletes) {
  struct Case {
    const char* name;
    bool pkexec;
  };
  static const Case kCases[] = {{"pkexec", true}, {"sudo", false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SetUp();
    if (c.pkexec) {
      polkit_allows();
    } else {
      sudo_allows("");
    }
    write_file(std::string(kRecord) + "/slow", "");
    Outcome outcome = install(world->deb("2.0"), [](pid_t installer) {
      wait_until([] { return std::filesystem::exists(std::string(kRecord) + "/preinst-running"); },
                 std::chrono::seconds(60));
      kill(installer, SIGKILL);
    });
    EXPECT_FALSE(outcome.finished);
    ASSERT_TRUE(wait_until([] { return shell("pgrep -x dpkg >/dev/null") != 0; },
                           std::chrono::seconds(60)));
    expect_installed_verified(world->deb("2.0"));
  }
}

// rpm settles dependencies before it changes anything, and reads a package
// from "/dev/stdin" as dpkg does.
TEST_F(PrivilegedInstallTest, RpmRefusesAnUnmetDependencyBeforeTouchingAnything) {
  if (access("/usr/bin/rpm", X_OK) != 0 || access("/usr/bin/rpmbuild", X_OK) != 0) {
    GTEST_SKIP() << "rpm and rpmbuild are not installed";
  }
  const std::string top = world->state() + "/rpm";
  const std::string spec =
      "Name: orvane-test-rpm\nVersion: 2.0\nRelease: 1\nSummary: t\nLicense: MIT\n"
      "BuildArch: noarch\nRequires: orvane-missing-dependency >= 1.0\n"
      "%description\nt\n%install\nmkdir -p %{buildroot}/opt/orvane-test-rpm\n"
      "echo hello > %{buildroot}/opt/orvane-test-rpm/hello\n"
      "%files\n/opt/orvane-test-rpm/hello\n";
  std::filesystem::create_directories(top);
  write_file(top + "/t.spec", spec);
  ASSERT_EQ(shell("rpmbuild --quiet --define '_topdir " + top + "' -bb " + top +
                  "/t.spec >/dev/null 2>&1"),
            0);
  const std::string rpm = shell_output("ls " + top + "/RPMS/noarch/*.rpm | head -1");
  ASSERT_FALSE(rpm.empty());
  const std::string root = top + "/root";
  ASSERT_EQ(shell("mkdir -p " + root + " && rpm --root " + root + " --initdb"), 0);
  // The database's content, without sqlite's shared-memory index, which
  // every reader rewrites.
  const std::string db_digest = "find " + root + " -type f ! -name '*-shm' -print0 | sort -z | "
                                "xargs -0 sha256sum; rpm --root " + root + " -qa";
  const std::string before = shell_output(db_digest);
  const std::string output =
      shell_output("rpm --root " + root + " -U /dev/stdin < " + rpm.substr(0, rpm.size() - 1) +
                   " 2>&1; echo status=$?");
  EXPECT_NE(output.find("Failed dependencies"), std::string::npos) << output;
  EXPECT_NE(output.find("status=1"), std::string::npos) << output;
  EXPECT_EQ(shell_output(db_digest), before);
  EXPECT_FALSE(std::filesystem::exists(root + "/opt/orvane-test-rpm"));
}

}  // namespace
}  // namespace orvane
