// SPDX-License-Identifier: MIT
#include "update/install/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "base/cancel.h"
#include "base/spawn_setup.h"

extern char** environ;

namespace orvane {
namespace {

// How often a cancellable wait looks at its token.
constexpr int kCancelPollMilliseconds = 50;

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Both ends of a pipe, closed on destruction unless released.
struct Pipe {
  int read_end = -1;
  int write_end = -1;
  ~Pipe() {
    close_fd(read_end);
    close_fd(write_end);
  }
};

// Connects the child's descriptor `target` as `how` says. `child_reads`
// tells which pipe end the child gets.
int connect_stream(SpawnSetup& setup, Pipe& pipe, ChildStream how, int target, bool child_reads) {
  switch (how) {
    case ChildStream::Inherit:
      return 0;
    case ChildStream::Null:
      return posix_spawn_file_actions_addopen(setup.actions(), target, "/dev/null",
                                              child_reads ? O_RDONLY : O_WRONLY, 0);
    case ChildStream::File:
      return EINVAL;  // only standard input takes a file; see spawn()
    case ChildStream::Pipe: {
      int fds[2];
      if (pipe2(fds, O_CLOEXEC) != 0) return errno;
      pipe.read_end = fds[0];
      pipe.write_end = fds[1];
      return posix_spawn_file_actions_adddup2(setup.actions(),
                                              child_reads ? pipe.read_end : pipe.write_end,
                                              target);
    }
  }
  return EINVAL;
}

ChildExit exit_from_status(int status) {
  ChildExit result;
  if (WIFEXITED(status)) {
    result.exited = true;
    result.code = WEXITSTATUS(status);
  }
  return result;
}

}  // namespace

UpdateError io_failure(int error_number) {
  // GNU strerror_r: thread-safe, returns the text (maybe not in `buffer`).
  char buffer[256];
  return UpdateError::make(UpdateErrorKind::IoFailure,
                           strerror_r(error_number, buffer, sizeof buffer));
}

UpdateResult<Child> Child::spawn(const std::vector<std::string>& argv,
                                 const ChildStreams& streams, const CancelToken* cancel) {
  if (argv.empty() || streams.err == ChildStream::Pipe || argv[0].empty() ||
      argv[0].front() != '/') {
    return io_failure(EINVAL);
  }
  SpawnSetup setup;
  if (!setup.ok()) return io_failure(ENOMEM);

  Pipe in_pipe;
  Pipe out_pipe;
  std::string in_file;
  if (streams.in == ChildStream::File) {
    if (streams.in_file < 0) return io_failure(EBADF);
    // Opened afresh in the child, through the child's own copy of the
    // descriptor: read-only, at offset 0, and independent of this process
    // once the program runs.
    in_file = "/proc/self/fd/" + std::to_string(streams.in_file);
    if (int rc = posix_spawn_file_actions_addopen(setup.actions(), STDIN_FILENO,
                                                  in_file.c_str(), O_RDONLY, 0);
        rc != 0) {
      return io_failure(rc);
    }
  } else if (int rc = connect_stream(setup, in_pipe, streams.in, STDIN_FILENO, true); rc != 0) {
    return io_failure(rc);
  }
  if (int rc = connect_stream(setup, out_pipe, streams.out, STDOUT_FILENO, false); rc != 0) {
    return io_failure(rc);
  }
  Pipe unused;
  if (int rc = connect_stream(setup, unused, streams.err, STDERR_FILENO, false); rc != 0) {
    return io_failure(rc);
  }
  if (!streams.controlling_terminal.empty()) {
    // A session leader without a terminal takes the first one it opens as
    // its controlling terminal; the descriptor itself is closed again
    // below, the terminal stays the session's.
    if (int rc = posix_spawn_file_actions_addopen(setup.actions(), STDERR_FILENO + 1,
                                                  streams.controlling_terminal.c_str(),
                                                  O_RDWR, 0);
        rc != 0) {
      return io_failure(rc);
    }
  }
  int last_kept = STDERR_FILENO;
  if (!streams.controlling_terminal.empty() && streams.terminal_controller >= 0) {
    last_kept = STDERR_FILENO + 1;
    if (int rc = posix_spawn_file_actions_adddup2(setup.actions(), streams.terminal_controller,
                                                  last_kept);
        rc != 0) {
      return io_failure(rc);
    }
  }
  // Only the three standard streams (and a terminal's controlling side, when
  // asked for) reach the child, with every signal at its default: nothing
  // the program holds open or has set leaks into a privileged helper.
  if (int rc = setup.start_clean(last_kept); rc != 0) return io_failure(rc);
  if (!streams.controlling_terminal.empty()) {
    short flags = 0;
    posix_spawnattr_getflags(setup.attr(), &flags);
    if (int rc = posix_spawnattr_setflags(setup.attr(), flags | POSIX_SPAWN_SETSID); rc != 0) {
      return io_failure(rc);
    }
  }

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, args[0], setup.actions(), setup.attr(), args.data(), environ);
  if (rc != 0) return io_failure(rc);

  Child child;
  child.cancel_ = cancel;
  child.pid_ = pid;
  child.stdin_fd_ = in_pipe.write_end;
  in_pipe.write_end = -1;
  child.stdout_fd_ = out_pipe.read_end;
  out_pipe.read_end = -1;
  return child;
}

Child::Child(Child&& other) noexcept
    : cancel_(other.cancel_),
      killed_(other.killed_),
      pid_(other.pid_),
      stdin_fd_(other.stdin_fd_),
      stdout_fd_(other.stdout_fd_) {
  other.pid_ = -1;
  other.stdin_fd_ = -1;
  other.stdout_fd_ = -1;
}

Child::~Child() {
  close_fd(stdin_fd_);
  close_fd(stdout_fd_);
  if (pid_ > 0) {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

UpdateResult<std::monostate> Child::write_stdin(std::span<const char> bytes) {
  if (stdin_fd_ < 0) return io_failure(EBADF);
  // Writing to a pipe whose reader has gone raises SIGPIPE, which would end
  // the whole program. Block it in this thread for the write and swallow the
  // one the write raised, so the failure comes back as EPIPE.
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
  sigset_t pending;
  sigpending(&pending);
  bool was_pending = sigismember(&pending, SIGPIPE) == 1;

  int error = 0;
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t wrote = ::write(stdin_fd_, bytes.data() + done, bytes.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    done += static_cast<std::size_t>(wrote);
  }
  if (error == EPIPE && !was_pending) {
    timespec no_wait{0, 0};
    while (sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (error != 0) return io_failure(error);
  return std::monostate{};
}

void Child::close_stdin() { close_fd(stdin_fd_); }

void Child::kill_if_cancelled() {
  if (killed_ || pid_ <= 0 || !is_cancelled(cancel_)) return;
  // EPERM: the child now runs with administrator rights (the package manager
  // itself); it is waited for, as stopping it half-way would be worse.
  killed_ = true;
  ::kill(pid_, SIGKILL);
}

UpdateResult<std::monostate> Child::read_stdout(
    const std::function<void(std::string_view)>& append) {
  if (stdout_fd_ < 0) return io_failure(EBADF);
  char buffer[4096];
  int error = 0;
  for (;;) {
    if (cancel_ != nullptr) {
      // Waits for output a slice at a time, so a cancellation is seen.
      pollfd ready{stdout_fd_, POLLIN, 0};
      int polled = ::poll(&ready, 1, kCancelPollMilliseconds);
      if (is_cancelled(cancel_)) {
        kill_if_cancelled();
        error = ECANCELED;
        break;
      }
      if (polled == 0 || (polled < 0 && errno == EINTR)) continue;
    }
    ssize_t got = ::read(stdout_fd_, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    append(std::string_view(buffer, static_cast<std::size_t>(got)));
  }
  explicit_bzero(buffer, sizeof buffer);
  close_fd(stdout_fd_);
  if (error != 0) return io_failure(error);
  return std::monostate{};
}

UpdateResult<ChildExit> Child::wait() {
  if (pid_ <= 0) return io_failure(ECHILD);
  close_stdin();
  int status = 0;
  const int options = cancel_ != nullptr ? WNOHANG : 0;
  for (;;) {
    pid_t got = waitpid(pid_, &status, options);
    if (got == pid_) break;
    if (got == 0) {
      // Still running: look at the token, then wait a slice.
      kill_if_cancelled();
      timespec slice{0, kCancelPollMilliseconds * 1000L * 1000L};
      nanosleep(&slice, nullptr);
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    int error = got < 0 ? errno : ECHILD;
    // The child is gone from our view; the destructor must not wait again.
    pid_ = -1;
    return io_failure(error);
  }
  pid_ = -1;
  return exit_from_status(status);
}

UpdateResult<std::optional<ChildExit>> Child::poll_exit() {
  if (pid_ <= 0) return io_failure(ECHILD);
  int status = 0;
  pid_t got = 0;
  do {
    got = waitpid(pid_, &status, WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got == 0) return std::optional<ChildExit>();
  if (got < 0) {
    int error = errno;
    pid_ = -1;
    return io_failure(error);
  }
  pid_ = -1;
  return std::optional<ChildExit>(exit_from_status(status));
}

}  // namespace orvane
