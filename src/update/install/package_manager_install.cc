// SPDX-License-Identifier: MIT
// Debian and RPM packages go to the system's package manager, run with
// administrator rights.
//
// Root reads the package from a sealed memory file of this process, never
// from a path in a directory the user owns: another process of the same user
// could otherwise swap the file between the signature check and the moment
// the package manager opens it. The typed password goes only to a sudo that
// runs no command ("sudo -S -v"); the package manager then runs under
// "sudo -n" with its standard input on /dev/null, so neither it nor a
// maintainer script can read the password, whether or not sudo needed it.
#include <unistd.h>

#include "base/cancel.h"
#include "base/log.h"
#include "update/install/install.h"
#include "update/install/install_internal.h"
#include "update/install/password.h"
#include "update/install/process.h"
#include "update/install/sealed_file.h"

namespace orvane {
namespace {

constexpr std::string_view kPasswordPrompt = "Enter your password to install the update:";

// Runs argv with the program's own streams and waits. Nullopt-like failure
// (cannot start, cannot wait) comes back as an error.
UpdateResult<ChildExit> run_inheriting(const std::vector<std::string>& argv,
                                       const CancelToken* cancel) {
  auto child = Child::spawn(argv, ChildStreams{}, cancel);
  if (!child) return std::move(child).error();
  return child->wait();
}

void log_installed(const std::filesystem::path& staged, std::string_view how) {
  std::string message = "installed ";
  message.append(install_detail::quote_for_log(staged)).append(" with ").append(how);
  log::debug(kUpdaterLogTarget, message);
}

// Asks zenity, then kdialog, for the password.
bool ask_for_password(SecretString& password, const CancelToken* cancel) {
  if (ask_password({"zenity", "--password", "--title=Authentication Required",
                    "--text=" + std::string(kPasswordPrompt)},
                   password, cancel)) {
    return true;
  }
  if (is_cancelled(cancel)) return false;
  return ask_password({"kdialog", "--password", std::string(kPasswordPrompt)}, password, cancel);
}

// "sudo -S -v" with the password on a pipe: it only checks the password and
// refreshes sudo's cached credentials, running no command, so a cancellation
// may kill it. Its standard output and error are the program's own.
UpdateResult<ChildExit> validate_sudo_password(const SecretString& password,
                                               const CancelToken* cancel) {
  auto child = Child::spawn({"sudo", "-S", "-v"},
                            ChildStreams{ChildStream::Pipe, ChildStream::Inherit,
                                         ChildStream::Inherit},
                            cancel);
  if (!child) return std::move(child).error();
  std::string_view secret = password.view();
  auto wrote = child->write_stdin(std::span<const char>(secret.data(), secret.size()));
  if (wrote) wrote = child->write_stdin(std::span<const char>("\n", 1));
  child->close_stdin();
  auto exit = child->wait();
  if (!exit) return exit;
  // A sudo with cached credentials may end before it reads anything, and the
  // write then meets a closed pipe: its success still counts.
  if (!wrote && !exit->success()) return std::move(wrote).error();
  return exit;
}

// "sudo -n" on the credentials just validated: it never prompts, and the
// command's standard input is /dev/null. Standard output and error are the
// program's own, so a talkative package manager never fills a pipe that
// nobody reads.
UpdateResult<ChildExit> run_sudo_without_prompt(const std::vector<std::string>& argv) {
  auto child = Child::spawn(argv, ChildStreams{ChildStream::Null, ChildStream::Inherit,
                                               ChildStream::Inherit});
  if (!child) return std::move(child).error();
  return child->wait();
}

UpdateError cancelled() {
  return UpdateError::make(UpdateErrorKind::IoFailure, "the installation was cancelled");
}

}  // namespace

UpdateResult<std::monostate> privileged_install(const std::string& command,
                                                const std::string& argument,
                                                const std::filesystem::path& staged,
                                                const CancelToken* cancel) {
  const std::string file = staged.string();

  // 1. The desktop's own authentication prompt. A cancellation (the program
  // is exiting) kills the prompt and tries no other way, so nothing installs
  // after the program has gone.
  auto pkexec = run_inheriting({"pkexec", command, argument, file}, cancel);
  if (pkexec && pkexec->success()) {
    log_installed(staged, "pkexec");
    return std::monostate{};
  }

  if (is_cancelled(cancel)) return cancelled();

  // 2 and 3. A password from a graphical prompt, checked by sudo, then the
  // command on the credentials it cached. Once the package manager runs it is
  // never killed half-way: the exit waits for it.
  {
    SecretString password;
    if (ask_for_password(password, cancel)) {
      auto validated = validate_sudo_password(password, cancel);
      password.clear();
      if (is_cancelled(cancel)) return cancelled();
      if (!validated) return std::move(validated).error();
      if (validated->success()) {
        auto sudo = run_sudo_without_prompt({"sudo", "-n", command, argument, file});
        if (!sudo) return std::move(sudo).error();
        if (sudo->success()) {
          log_installed(staged, "GUI sudo");
          return std::monostate{};
        }
      }
    }
  }

  if (is_cancelled(cancel)) return cancelled();

  // 4. Plain sudo, which asks on the terminal if there is one.
  auto sudo = run_inheriting({"sudo", command, argument, file}, cancel);
  if (is_cancelled(cancel)) return cancelled();
  if (!sudo) return std::move(sudo).error();
  if (sudo->success()) {
    log_installed(staged, "sudo");
    return std::monostate{};
  }
  return UpdateError::make(UpdateErrorKind::PackageInstallFailed, "Failed to install package");
}

namespace install_detail {

UpdateResult<std::monostate> install_with_package_manager(std::span<const unsigned char> package,
                                                          const PackageCommand& command,
                                                          const CancelToken* cancel) {
  // The package manager reads /proc/<pid>/fd/<n>; both dpkg and rpm take a
  // path without the usual extension. The file lives until this returns,
  // that is until the last package manager run has ended.
  auto sealed = SealedFile::create("package." + command.extension, package);
  if (!sealed) return std::move(sealed).error();
  return privileged_install(command.program, command.argument, (*sealed)->path(), cancel);
}

}  // namespace install_detail
}  // namespace orvane
