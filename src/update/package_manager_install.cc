// SPDX-License-Identifier: MIT
// Debian and RPM packages go to the system's package manager, run with
// administrator rights.
#include <unistd.h>

#include "base/cancel.h"
#include "base/log.h"
#include "update/install.h"
#include "update/install_internal.h"
#include "update/password.h"
#include "update/process.h"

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

// sudo -S with the password on a pipe. Its standard output and error are the
// program's own, so a talkative package manager never fills a pipe that
// nobody reads.
UpdateResult<ChildExit> run_sudo_with_password(const std::vector<std::string>& argv,
                                               const SecretString& password,
                                               const CancelToken* cancel) {
  auto child = Child::spawn(argv, ChildStreams{ChildStream::Pipe, ChildStream::Inherit,
                                               ChildStream::Inherit},
                            cancel);
  if (!child) return std::move(child).error();
  std::string_view secret = password.view();
  auto wrote = child->write_stdin(std::span<const char>(secret.data(), secret.size()));
  if (wrote) wrote = child->write_stdin(std::span<const char>("\n", 1));
  child->close_stdin();
  if (!wrote) return std::move(wrote).error();  // the destructor reaps sudo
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

  // 2 and 3. A password from a graphical prompt, fed to sudo.
  {
    SecretString password;
    if (ask_for_password(password, cancel)) {
      auto sudo =
          run_sudo_with_password({"sudo", "-S", command, argument, file}, password, cancel);
      password.clear();
      if (is_cancelled(cancel)) return cancelled();
      if (!sudo) return std::move(sudo).error();
      if (sudo->success()) {
        log_installed(staged, "GUI sudo");
        return std::monostate{};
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
                                                          const InstallEnvironment& env,
                                                          const CancelToken* cancel) {
  for (const auto& location : temporary_locations(env)) {
    auto staging = StagingDir::create(location, command.staging_prefix);
    if (!staging) continue;
    std::filesystem::path staged = staging->path() / ("package." + command.extension);
    // The package only has to outlive this call, not a crash: no flush.
    if (!write_new_file(staged, package, 0600, Durability::Unflushed)) continue;  // dir removed
    // The first location that takes the package decides; the staging
    // directory goes when this returns, whatever the outcome.
    return privileged_install(command.program, command.argument, staged, cancel);
  }
  return UpdateError::make(UpdateErrorKind::NoStagingLocation,
                           "failed to create temporary directory");
}

}  // namespace install_detail
}  // namespace orvane
