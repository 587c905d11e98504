// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "update/update_error.h"

namespace orvane {

class CancelToken;

// How one standard stream of a child is connected.
enum class ChildStream {
  Inherit,  // the program's own stream
  Pipe,     // a pipe whose other end the Child holds
  Null,     // /dev/null
  File,     // standard input only: a read-only opening of `in_file`
};

// Standard error is never a pipe: nobody would read it, and a full pipe
// would block the child.
struct ChildStreams {
  ChildStreams(ChildStream in_how = ChildStream::Inherit, ChildStream out_how = ChildStream::Inherit,
               ChildStream err_how = ChildStream::Inherit)
      : in(in_how), out(out_how), err(err_how) {}

  ChildStream in = ChildStream::Inherit;
  ChildStream out = ChildStream::Inherit;
  ChildStream err = ChildStream::Inherit;  // Inherit or Null
  // With in == File: a descriptor of this process (not owned). The child
  // gets a fresh read-only opening of the same file on its standard input,
  // reading from the start, that no longer depends on this process.
  int in_file = -1;
  // Not empty: the child starts a session of its own with this terminal
  // (a pseudo-terminal's subsidiary path) as its controlling terminal.
  std::string controlling_terminal;
  // With controlling_terminal: the pseudo-terminal's controlling side (not
  // owned), which the child keeps as descriptor 3, so that its terminal
  // never hangs up while it lives, even when this process is gone.
  int terminal_controller = -1;
};

// How a child ended.
struct ChildExit {
  bool exited = false;  // false: ended by a signal
  int code = -1;        // the exit status when `exited`
  bool success() const { return exited && code == 0; }
};

// A started program, named by its absolute path (never looked up on PATH)
// and given its arguments as separate argv elements (never through a
// shell). The destructor closes the pipe ends and
// reaps the child if wait() has not, so no zombie outlives the Child; it does
// not kill it. Thread: one thread at a time.
class Child {
 public:
  // Starts argv[0] with the program's environment. Descriptors above 2 are
  // not passed on. IoFailure (the OS description) when it cannot start;
  // IoFailure "Invalid argument" when argv[0] is not an absolute path.
  // With `cancel` (not owned, may be null), read_stdout() and wait() kill the
  // child (SIGKILL) once it is raised; a child that the OS no longer lets us
  // signal (it has become a program with administrator rights) is waited for.
  // REQUIRES: !argv.empty()
  static UpdateResult<Child> spawn(const std::vector<std::string>& argv,
                                   const ChildStreams& streams,
                                   const CancelToken* cancel = nullptr);

  Child(Child&& other) noexcept;
  Child& operator=(Child&&) = delete;
  Child(const Child&) = delete;
  ~Child();

  // Writes all of `bytes` to the child's standard input pipe. A child that
  // has closed its input gives IoFailure (EPIPE), never SIGPIPE.
  // REQUIRES: spawned with in == Pipe and close_stdin() not yet called.
  UpdateResult<std::monostate> write_stdin(std::span<const char> bytes);
  void close_stdin();

  // Reads the standard output pipe to its end, handing each piece to
  // `append`. The read buffer is wiped afterwards, as the output may be a
  // secret. A cancellation kills the child and gives IoFailure (ECANCELED).
  // REQUIRES: spawned with out == Pipe.
  UpdateResult<std::monostate> read_stdout(const std::function<void(std::string_view)>& append);

  // Waits for the child to end. IoFailure when waiting fails. A cancelled
  // child that was killed ends "by a signal".
  UpdateResult<ChildExit> wait();

  // How the child ended, or nullopt while it runs; never blocks and never
  // kills. IoFailure when waiting fails.
  UpdateResult<std::optional<ChildExit>> poll_exit();

 private:
  Child() = default;
  // Kills the child once when the token is raised; false while it runs on.
  void kill_if_cancelled();
  const CancelToken* cancel_ = nullptr;
  bool killed_ = false;
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
};

// IoFailure carrying strerror(error_number).
UpdateError io_failure(int error_number);

}  // namespace orvane
