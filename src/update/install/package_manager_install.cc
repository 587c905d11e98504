// SPDX-License-Identifier: MIT
// Debian and RPM packages go to the system's package manager, run with
// administrator rights.
//
// Root reads the package from its own standard input ("/dev/stdin"), a
// read-only opening of a sealed memory file that holds exactly the verified
// bytes: no path in a directory the user owns, and no name of this process
// that another process could take over once this one is gone. dpkg opens
// "/dev/stdin" again in each of its helpers; they inherit the descriptor,
// so each reads the same sealed file from its start.
//
// Every program is started by its absolute path. The typed password goes
// only to sudo's own terminal, a pseudo-terminal of ours, and only when sudo
// asks on it; the package manager's standard input is the package.
#include <string.h>

#include "base/cancel.h"
#include "base/log.h"
#include "update/install/dependency_check.h"
#include "update/install/install.h"
#include "update/install/install_internal.h"
#include "update/install/password.h"
#include "update/install/process.h"
#include "update/install/pseudo_terminal.h"
#include "update/install/sealed_file.h"
#include "update/install/sealed_package.h"

namespace orvane {
namespace {

constexpr std::string_view kPackagePath = "/dev/stdin";
constexpr std::string_view kPromptTitle = "Authentication Required";
// sudo's prompt on our terminal ("-p"); no "%" in it, which sudo would
// expand. Seen once: sudo asks for the password. Seen again: it did not
// accept it.
constexpr std::string_view kSudoPrompt = "orvane-update-password:";
// The terminal's end-of-input character (VEOF, ^D) on an empty line.
constexpr std::string_view kEndOfInput = "\x04";
// How often the loop that serves sudo's terminal looks at its state.
constexpr int kTerminalPollMilliseconds = 50;
// pkexec's own ends: authorisation refused or dismissed (126), or not
// available at all, as without an authentication agent (127). The package
// manager itself ends with 0, 1 or 2.
constexpr int kPkexecRefused = 126;
constexpr int kPkexecUnavailable = 127;

void log_installed(std::string_view how) {
  std::string message = "installed ";
  message.append(install_detail::quote_for_log(std::string(kPackagePath)))
      .append(" with ")
      .append(how);
  log::debug(kUpdaterLogTarget, message);
}

UpdateError cancelled() {
  return UpdateError::make(UpdateErrorKind::IoFailure, "the installation was cancelled");
}

UpdateError install_failed(std::string_view why = {}) {
  std::string message = "Failed to install package";
  if (!why.empty()) message.append(": ").append(why);
  return UpdateError::make(UpdateErrorKind::PackageInstallFailed, std::move(message));
}

std::vector<std::string> with_prefix(std::vector<std::string> prefix,
                                     const std::vector<std::string>& command) {
  prefix.insert(prefix.end(), command.begin(), command.end());
  return prefix;
}

ChildStreams package_on_stdin(int package_fd) {
  ChildStreams streams{ChildStream::File, ChildStream::Inherit, ChildStream::Inherit};
  streams.in_file = package_fd;
  return streams;
}

// Asks zenity, then kdialog, for the password.
bool ask_for_password(const SystemPrograms& programs, std::string_view offered_version,
                      SecretString& password, const CancelToken* cancel) {
  const std::string text = install_detail::password_prompt_text(offered_version);
  if (ask_password({programs.zenity, "--entry", "--hide-text",
                    "--title=" + std::string(kPromptTitle), "--text=" + text},
                   password, cancel)) {
    return true;
  }
  if (is_cancelled(cancel)) return false;
  return ask_password({programs.kdialog, "--title", std::string(kPromptTitle), "--password", text},
                      password, cancel);
}

// How a sudo run on our terminal went.
struct TerminalSudo {
  ChildExit exit;
  bool password_refused = false;  // sudo asked a second time
};

// Runs sudo with a pseudo-terminal of ours as its controlling terminal and
// types the password there when sudo shows its prompt, once. sudo decides
// whether it needs the password at all (NOPASSWD, cached credentials,
// timestamp_timeout=0), so the password is never left over for the command.
// sudo is never signalled: once it may run the command, an exit waits. sudo
// itself holds the terminal's controlling side too, so the terminal does not
// hang up when this process ends while the command runs: a hang-up would
// reach sudo, which hands it on to the package manager.
// Ends of input (^D) on an empty line: sudo's read of the password returns
// nothing and it gives up without running the command.
UpdateResult<TerminalSudo> run_sudo_on_terminal(const SystemPrograms& programs,
                                                const std::vector<std::string>& command,
                                                int package_fd, const SecretString& password) {
  auto terminal = PseudoTerminal::open();
  if (!terminal) return std::move(terminal).error();
  ChildStreams streams = package_on_stdin(package_fd);
  streams.controlling_terminal = (*terminal)->path();
  streams.terminal_controller = (*terminal)->controller();
  auto child = Child::spawn(
      with_prefix({programs.sudo, "-p", std::string(kSudoPrompt), "--"}, command), streams);
  if (!child) return std::move(child).error();

  TerminalSudo result;
  int prompts = 0;
  std::string seen;
  for (;;) {
    auto ended = child->poll_exit();
    if (!ended) return std::move(ended).error();
    if (ended->has_value()) {
      result.exit = **ended;
      break;
    }
    if (!(*terminal)->read_some(kTerminalPollMilliseconds, seen)) continue;
    for (std::size_t at = seen.find(kSudoPrompt); at != std::string::npos;
         at = seen.find(kSudoPrompt)) {
      seen.erase(0, at + kSudoPrompt.size());
      if (++prompts == 1) {
        (*terminal)->type(password.view());
        (*terminal)->type("\n");
      } else {
        // A wrong password: sudo has not started the command. An end of
        // input where it waits for another makes it give up.
        result.password_refused = true;
        (*terminal)->type(kEndOfInput);
      }
    }
    // Only the tail can still begin a prompt.
    if (seen.size() > kSudoPrompt.size()) seen.erase(0, seen.size() - kSudoPrompt.size());
  }
  explicit_bzero(seen.data(), seen.size());
  return result;
}

}  // namespace

namespace install_detail {

std::string password_prompt_text(std::string_view offered_version) {
  std::string text = "Orvane Network needs your password to install ";
  if (offered_version.empty()) return text + "an update";
  return text.append("version ").append(offered_version);
}

}  // namespace install_detail

UpdateResult<std::monostate> privileged_install(const std::vector<std::string>& command,
                                                int package_fd, std::string_view offered_version,
                                                const SystemPrograms& programs,
                                                const CancelToken* cancel) {
  // 1. The desktop's own authentication prompt. pkexec becomes the command
  // in the same process, as root, from then on beyond our signals; while
  // it still asks, a cancellation (the program is exiting) kills it.
  {
    auto pkexec = Child::spawn(with_prefix({programs.pkexec}, command),
                               package_on_stdin(package_fd), cancel);
    if (pkexec) {
      auto exit = pkexec->wait();
      if (!exit) return std::move(exit).error();
      if (exit->success()) {
        log_installed("pkexec");
        return std::monostate{};
      }
      if (is_cancelled(cancel)) return cancelled();
      const bool refused =
          exit->exited && (exit->code == kPkexecRefused || exit->code == kPkexecUnavailable);
      // The command ran and failed: asking for a password now would only
      // run it again.
      if (!refused) return install_failed();
    }
  }
  if (is_cancelled(cancel)) return cancelled();

  // 2 and 3. A password from a graphical prompt, typed on sudo's terminal.
  {
    SecretString password;
    if (ask_for_password(programs, offered_version, password, cancel)) {
      if (is_cancelled(cancel)) return cancelled();
      auto sudo = run_sudo_on_terminal(programs, command, package_fd, password);
      password.clear();
      if (!sudo) return std::move(sudo).error();
      if (sudo->exit.success()) {
        log_installed("GUI sudo");
        return std::monostate{};
      }
      if (sudo->password_refused) return install_failed("sudo did not accept the password");
      return install_failed();
    }
  }
  if (is_cancelled(cancel)) return cancelled();

  // 4. Plain sudo, which asks on the program's terminal if there is one.
  // Never signalled: it may be running the command.
  auto sudo = Child::spawn(with_prefix({programs.sudo, "--"}, command),
                           package_on_stdin(package_fd));
  if (!sudo) return std::move(sudo).error();
  auto exit = sudo->wait();
  if (!exit) return std::move(exit).error();
  if (exit->success()) {
    log_installed("sudo");
    return std::monostate{};
  }
  return install_failed();
}

namespace install_detail {

namespace {

bool is_package_of_kind(std::span<const unsigned char> package, PackageKind kind) {
  const bool deb = kind == PackageKind::Deb;
  if (deb ? is_debian_package(package) : is_rpm_package(package)) return true;
  if (deb) log::warning(kUpdaterLogTarget, "update is not a valid deb package");
  return false;
}

UpdateError invalid_package() {
  return UpdateError::make(UpdateErrorKind::InvalidPackage, "invalid updater binary format");
}

// The steps after the package is sealed in the memory file `package_fd`.
UpdateResult<std::monostate> install_sealed(int package_fd, PackageKind kind,
                                            const SystemPrograms& programs,
                                            std::string_view offered_version,
                                            const CancelToken* cancel) {
  const bool deb = kind == PackageKind::Deb;
  // rpm settles dependencies itself before it changes anything; dpkg
  // would unpack first and leave the package unconfigured.
  if (deb) {
    auto settled = check_debian_dependencies(package_fd, programs, cancel);
    if (!settled) return settled;
  }
  if (is_cancelled(cancel)) return cancelled();
  const std::vector<std::string> command =
      deb ? std::vector<std::string>{programs.dpkg, "-i", std::string(kPackagePath)}
          : std::vector<std::string>{programs.rpm, "-U", std::string(kPackagePath)};
  return privileged_install(command, package_fd, offered_version, programs, cancel);
}

}  // namespace

UpdateResult<std::monostate> install_with_package_manager(std::span<const unsigned char> package,
                                                          PackageKind kind,
                                                          const SystemPrograms& programs,
                                                          std::string_view offered_version,
                                                          const CancelToken* cancel) {
  if (!is_package_of_kind(package, kind)) return invalid_package();
  // From the memory file's creation until the last command that reads it
  // has ended, no other process of the user can open our descriptors.
  NoSameUserAccess guard;
  auto sealed =
      SealedFile::create(kind == PackageKind::Deb ? "package.deb" : "package.rpm", package);
  if (!sealed) return std::move(sealed).error();
  return install_sealed((*sealed)->fd(), kind, programs, offered_version, cancel);
}

UpdateResult<std::monostate> install_with_package_manager(const SealedPackage& package,
                                                          PackageKind kind,
                                                          const SystemPrograms& programs,
                                                          std::string_view offered_version,
                                                          const CancelToken* cancel) {
  if (!is_package_of_kind(package.bytes, kind)) return invalid_package();
  // The file is sealed already, so nobody can change it; until the last
  // command that reads it has ended, no other process of the user can open
  // our descriptors either, as on the copying road.
  NoSameUserAccess guard;
  // No copy and no comparison: the seals, the size and the mapping prove
  // that root reads exactly the verified bytes.
  auto adopted = check_sealed_package(package);
  if (!adopted) return adopted;
  return install_sealed(package.fd, kind, programs, offered_version, cancel);
}

}  // namespace install_detail
}  // namespace orvane
