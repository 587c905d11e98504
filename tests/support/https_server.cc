// SPDX-License-Identifier: MIT
#include "support/https_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

// POSIX requires a program to declare environ itself. It is passed to each spawned child, so
// variables set in this process, for example through ScopedEnv, reach the scripts.
extern char** environ;

namespace orvane::testing {
namespace {

// test_pki.sh, https_server.py and connect_proxy.py are looked up by name in this directory.
const std::filesystem::path kSupportDir = ORVANE_TEST_SUPPORT_DIR;
// A script has 30 seconds to print its port line before start() gives up and stops it.
constexpr int kStartLimitMs = 30000;

// Builds the null-terminated argument array that the spawn calls expect. The pointers point into
// the strings of `argv`, so `argv` must stay alive and unchanged until the spawn returns. The
// const_cast is needed only because the spawn functions take char* const[].
std::vector<char*> argv_pointers(const std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  for (const std::string& arg : argv) pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// Reads one line from `fd`, waiting at most `limit_ms` in total.
bool read_line(int fd, std::string& line, int limit_ms) {
  // The deadline is fixed once, so the limit covers the whole line and each poll waits only for
  // the time left. With 30000 ms and a first byte after 10 s, later polls wait at most 20 s.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  line.clear();
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{fd, POLLIN, 0};
    int ready = poll(&entry, 1, static_cast<int>(left.count()));
    // A signal that interrupts poll or read is retried. A timeout, an error, or end of file (read
    // returning 0 because every writer closed the pipe) ends with false.
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char c = 0;
    // Reads one byte at a time, so the line ends exactly at its newline; the newline itself is not
    // stored.
    ssize_t got = read(fd, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    if (c == '\n') return true;
    line.push_back(c);
  }
}

// The file is reopened on every call, so each caller sees everything logged up to that moment. A
// missing file simply yields no lines.
std::vector<nlohmann::json> read_json_lines(const std::filesystem::path& path) {
  std::vector<nlohmann::json> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    nlohmann::json value = nlohmann::json::parse(line, nullptr, false);
    // A line being written at this moment is incomplete; it counts next time.
    if (!value.is_discarded()) lines.push_back(std::move(value));
  }
  return lines;
}

}  // namespace

int run_program(const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> pointers = argv_pointers(argv);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  // waitpid is retried only after EINTR. A child ended by a signal has no exit status and also
  // yields -1.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs test_pki.sh with the fresh directory as its argument. Any non-zero status, including -1
// when the shell could not be spawned, is kept in error_ so that HttpsServer::start can report it.
TestPki::TestPki() {
  const std::string script = (kSupportDir / "test_pki.sh").string();
  int status = run_program({"/bin/sh", script, dir_.path().string()});
  if (status != 0) error_ = "test_pki.sh failed with status " + std::to_string(status);
}

// Stopping here means no child outlives its object.
ScriptProcess::~ScriptProcess() { stop(); }

::testing::AssertionResult ScriptProcess::start(const std::filesystem::path& script,
                                                const std::vector<std::string>& args) {
  // Refusing a second start keeps pid_ tied to a single child, so stop() reaps the right process.
  if (pid_ > 0) return ::testing::AssertionFailure() << "already running";
  int pipe_fds[2];
  // O_CLOEXEC keeps both pipe ends out of other processes spawned later. The dup2 copy on the
  // child's standard output does not carry the flag, so only that copy survives exec.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) return ::testing::AssertionFailure() << "pipe failed";
  std::vector<std::string> argv = {"/usr/bin/python3", script.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers = argv_pointers(argv);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  pid_t pid = -1;
  // posix_spawn, not posix_spawnp, because argv[0] is already an absolute path.
  int rc = posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Closing the parent's write end at once leaves the child as the only writer. If the child exits
  // without a line, read_line then sees end of file instead of waiting out the full limit.
  close(pipe_fds[1]);
  if (rc != 0) {
    close(pipe_fds[0]);
    return ::testing::AssertionFailure() << "could not start " << script;
  }
  // pid_ is set before the port line is read, so the failure path below can stop and reap the
  // child.
  pid_ = pid;
  std::string line;
  bool got_line = read_line(pipe_fds[0], line, kStartLimitMs);
  close(pipe_fds[0]);
  // The first line must start with "PORT ". Anything else, a timeout, or an early exit stops the
  // child and fails the start.
  if (!got_line || line.rfind("PORT ", 0) != 0) {
    stop();
    return ::testing::AssertionFailure() << script << " did not report its port: " << line;
  }
  // substr(5) skips "PORT ", so "PORT 40123" gives port_ 40123.
  port_ = static_cast<std::uint16_t>(std::stoi(line.substr(5)));
  return ::testing::AssertionSuccess();
}

// SIGTERM is followed by a blocking wait, retried after EINTR, so the child is reaped before pid_
// is cleared. Because pid_ is reset, a second stop() does nothing.
void ScriptProcess::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

::testing::AssertionResult HttpsServer::start(const TestPki& pki, const nlohmann::json& routes,
                                              ServerCertificate certificate) {
  // A failed PKI fails the start with its message before any file is written or any process is
  // spawned.
  if (!pki.error().empty()) return ::testing::AssertionFailure() << pki.error();
  // The routes are written into the server's own temporary directory. The inner block closes the
  // stream, so the file is complete before the script reads it.
  const std::filesystem::path routes_file = dir_.path() / "routes.json";
  {
    std::ofstream out(routes_file);
    out << routes.dump();
  }
  // Any value other than Loopback selects the other-host certificate and key pair.
  const bool loopback = certificate == ServerCertificate::Loopback;
  return process_.start(kSupportDir / "https_server.py",
                        {"--cert", (loopback ? pki.server_cert() : pki.other_cert()).string(),
                         "--key", (loopback ? pki.server_key() : pki.other_key()).string(),
                         "--routes", routes_file.string(),
                         "--log", (dir_.path() / "log.jsonl").string()});
}

std::string HttpsServer::url(std::string_view path, std::string_view host) const {
  std::string url = "https://";
  url.append(host).append(":").append(std::to_string(port())).append(path);
  return url;
}

std::vector<nlohmann::json> HttpsServer::log_lines() const {
  return read_json_lines(dir_.path() / "log.jsonl");
}

// Only lines whose "kind" is "request" count. Missing fields become empty strings, and header
// values that are not strings are dropped.
std::vector<LoggedRequest> HttpsServer::requests() const {
  std::vector<LoggedRequest> requests;
  for (const nlohmann::json& line : log_lines()) {
    if (line.value("kind", "") != "request") continue;
    LoggedRequest request;
    request.method = line.value("method", "");
    request.path = line.value("path", "");
    request.host = line.value("host", "");
    if (line.contains("headers") && line["headers"].is_object()) {
      for (const auto& [name, value] : line["headers"].items()) {
        if (value.is_string()) request.headers[name] = value.get<std::string>();
      }
    }
    requests.push_back(std::move(request));
  }
  return requests;
}

// Only "done" lines count. A missing bytes_sent gives 0, and a missing complete gives false.
std::vector<LoggedAnswer> HttpsServer::answers() const {
  std::vector<LoggedAnswer> answers;
  for (const nlohmann::json& line : log_lines()) {
    if (line.value("kind", "") != "done") continue;
    answers.push_back(LoggedAnswer{line.value("path", ""),
                                   line.value("bytes_sent", std::uint64_t{0}),
                                   line.value("complete", false)});
  }
  return answers;
}

// Rereads the whole log every 20 ms. The deadline is checked only after a count that came up
// short, so a count reached just before the deadline still returns true.
bool HttpsServer::wait_for_answers(std::size_t count, std::chrono::seconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (answers().size() < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

::testing::AssertionResult ConnectProxy::start() {
  return process_.start(kSupportDir / "connect_proxy.py",
                        {"--log", (dir_.path() / "log.jsonl").string()});
}

// The proxy itself is reached over plain HTTP on loopback.
std::string ConnectProxy::url() const { return "http://127.0.0.1:" + std::to_string(port()); }

// The log is reread on every call. Each line whose "kind" equals `kind` adds its "target", and a
// line without a target adds an empty string.
std::vector<std::string> ConnectProxy::entries(std::string_view kind) const {
  std::vector<std::string> targets;
  for (const nlohmann::json& line : read_json_lines(dir_.path() / "log.jsonl")) {
    if (line.value("kind", "") == kind) targets.push_back(line.value("target", ""));
  }
  return targets;
}

std::vector<std::string> ConnectProxy::tunnels() const { return entries("tunnel"); }
std::vector<std::string> ConnectProxy::forwards() const { return entries("forward"); }

// Binding to port 0 lets the OS choose a free loopback port. The socket never listens, so
// connections to that port are refused while the object holds it. If socket or bind fails, port_
// stays 0.
ClosedPort::ClosedPort() {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
  socklen_t size = sizeof address;
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port_ = ntohs(address.sin_port);
  }
}

ClosedPort::~ClosedPort() {
  if (fd_ >= 0) close(fd_);
}

// The old value is copied before setenv or unsetenv changes the environment, because a pointer
// returned by getenv need not stay valid after such a change. A variable set to an empty string
// still counts as having a value.
ScopedEnv::ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) {
    had_value_ = true;
    old_value_ = old;
  }
  if (value != nullptr) {
    setenv(name_.c_str(), value, 1);
  } else {
    unsetenv(name_.c_str());
  }
}

// Puts back the saved value, or unsets the variable when it was absent before construction; either
// way the state before construction is restored.
ScopedEnv::~ScopedEnv() {
  if (had_value_) {
    setenv(name_.c_str(), old_value_.c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

}  // namespace orvane::testing
