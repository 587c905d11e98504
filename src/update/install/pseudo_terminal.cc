// SPDX-License-Identifier: MIT
#include "update/install/pseudo_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>

#include "update/install/install_internal.h"
#include "update/install/process.h"

namespace orvane {

// Each failure after posix_openpt returns early, and the unique_ptr's destructor then runs
// hang_up, which closes whichever descriptors are already open.
UpdateResult<std::unique_ptr<PseudoTerminal>> PseudoTerminal::open() {
  std::unique_ptr<PseudoTerminal> terminal(new PseudoTerminal());
  // O_NOCTTY keeps this process from taking the new terminal as its own controlling terminal.
  terminal->controller_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal->controller_ < 0) return io_failure(errno);
  if (grantpt(terminal->controller_) != 0 || unlockpt(terminal->controller_) != 0) {
    return io_failure(errno);
  }
  char name[128];
  if (int rc = ptsname_r(terminal->controller_, name, sizeof name); rc != 0) {
    return io_failure(rc);
  }
  terminal->path_ = name;
  terminal->subsidiary_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal->subsidiary_ < 0) return io_failure(errno);
  return terminal;
}

PseudoTerminal::~PseudoTerminal() { hang_up(); }

bool PseudoTerminal::read_some(int milliseconds, std::string& into) {
  if (controller_ < 0) {
    // Hung up: only the wait remains, so callers that loop still pace.
    ::poll(nullptr, 0, milliseconds);
    return false;
  }
  pollfd ready{controller_, POLLIN, 0};
  // A timeout, a poll error, or readiness without POLLIN (such as a hang-up) all count as nothing
  // read.
  if (::poll(&ready, 1, milliseconds) <= 0 || (ready.revents & POLLIN) == 0) return false;
  char buffer[1024];
  ssize_t got = ::read(controller_, buffer, sizeof buffer);
  if (got <= 0) return false;
  into.append(buffer, static_cast<std::size_t>(got));
  // Clears the stack copy once it is appended, so terminal output does not linger in this frame.
  explicit_bzero(buffer, sizeof buffer);
  return true;
}

int PseudoTerminal::type(std::string_view text) {
  // EBADF after hang_up, matching what a write to a closed descriptor reports.
  if (controller_ < 0) return EBADF;
  return install_detail::write_all(controller_, text.data(), text.size());
}

void PseudoTerminal::hang_up() {
  if (subsidiary_ >= 0) ::close(subsidiary_);
  if (controller_ >= 0) ::close(controller_);
  // Resetting to -1 makes a second hang_up, and the destructor after one, do nothing.
  subsidiary_ = -1;
  controller_ = -1;
}

}  // namespace orvane
