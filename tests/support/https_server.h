// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/temp_dir.h"

// Loopback HTTPS test servers: a throwaway certificate authority, the
// scripted server (https_server.py), a CONNECT proxy (connect_proxy.py) and a
// port where nothing listens. Every server listens on 127.0.0.1 on a port
// chosen by the OS and is stopped by its PID when its object is destroyed.
//
//   TestPki pki;                        // ca.pem: set SSL_CERT_FILE to it
//   HttpsServer server;
//   ASSERT_TRUE(server.start(pki, {{"routes", {{"/x", {{"status", 204}}}}}}));
//   ... request server.url("/x") ...
//   EXPECT_EQ(server.requests().at(0).path, "/x");

namespace orvane::testing {

// Runs `argv` (argv[0] looked up on PATH) with standard input and output on
// /dev/null (standard error kept) and waits for it; returns its exit status, or -1 when it did not run.
int run_program(const std::vector<std::string>& argv);

// A certificate authority and server certificates made with the openssl
// command in a fresh directory (tests/support/test_pki.sh).
class TestPki {
 public:
  TestPki();
  // Empty when the certificates were made; else what went wrong.
  const std::string& error() const { return error_; }

  std::filesystem::path ca_file() const { return dir_.path() / "ca.pem"; }
  // Valid for "localhost" and "127.0.0.1".
  std::filesystem::path server_cert() const { return dir_.path() / "server.pem"; }
  std::filesystem::path server_key() const { return dir_.path() / "server.key"; }
  // Valid only for "other-host.test".
  std::filesystem::path other_cert() const { return dir_.path() / "other.pem"; }
  std::filesystem::path other_key() const { return dir_.path() / "other.key"; }

 private:
  TempDir dir_;
  std::string error_;
};

// A helper script running as a child process, stopped on destruction.
class ScriptProcess {
 public:
  ScriptProcess() = default;
  ~ScriptProcess();
  ScriptProcess(const ScriptProcess&) = delete;
  ScriptProcess& operator=(const ScriptProcess&) = delete;

  // Starts /usr/bin/python3 `script` `args` and waits for its "PORT <n>" line.
  ::testing::AssertionResult start(const std::filesystem::path& script,
                                   const std::vector<std::string>& args);
  // Sends SIGTERM to the child and reaps it; nothing when not running.
  void stop();
  std::uint16_t port() const { return port_; }

 private:
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

struct LoggedRequest {
  std::string method;
  std::string path;  // with the query
  std::string host;  // the Host header
  std::map<std::string, std::string> headers;  // names in lower case
};

struct LoggedAnswer {
  std::string path;
  std::uint64_t bytes_sent = 0;  // body bytes written
  bool complete = false;         // the whole body went out
};

enum class ServerCertificate { Loopback, OtherHost };

class HttpsServer {
 public:
  // Starts the server with `routes` in the https_server.py format.
  ::testing::AssertionResult start(const TestPki& pki, const nlohmann::json& routes,
                                   ServerCertificate certificate = ServerCertificate::Loopback);
  std::uint16_t port() const { return process_.port(); }
  // "https://<host>:<port><path>".
  std::string url(std::string_view path, std::string_view host = "127.0.0.1") const;

  // The requests read so far, in order.
  std::vector<LoggedRequest> requests() const;
  // The answers that have ended so far, in order.
  std::vector<LoggedAnswer> answers() const;
  // Waits (polling, at most `limit`) until `count` answers have ended.
  bool wait_for_answers(std::size_t count,
                        std::chrono::seconds limit = std::chrono::seconds(60)) const;

 private:
  std::vector<nlohmann::json> log_lines() const;

  TempDir dir_;
  ScriptProcess process_;
};

// A proxy that tunnels CONNECT requests to loopback and counts them.
class ConnectProxy {
 public:
  ::testing::AssertionResult start();
  std::uint16_t port() const { return process_.port(); }
  // "http://127.0.0.1:<port>".
  std::string url() const;
  // The "host:port" targets of the tunnels opened so far.
  std::vector<std::string> tunnels() const;
  // The absolute-form request targets it was asked for (answered 404).
  std::vector<std::string> forwards() const;

 private:
  std::vector<std::string> entries(std::string_view kind) const;

  TempDir dir_;
  ScriptProcess process_;
};

// A loopback port where nothing listens (a bound socket that never listens),
// reserved for the life of the object: connections to it are refused.
class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// Sets an environment variable for the life of the object (unset when
// `value` is null) and puts the previous state back afterwards.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  bool had_value_ = false;
  std::string old_value_;
};

// Unsets every proxy variable for the life of the object, so that a test's
// requests go straight to its loopback server whatever the outside
// environment holds.
class NoProxies {
 private:
  ScopedEnv unset_[8] = {{"http_proxy", nullptr},  {"HTTP_PROXY", nullptr},
                         {"https_proxy", nullptr}, {"HTTPS_PROXY", nullptr},
                         {"all_proxy", nullptr},   {"ALL_PROXY", nullptr},
                         {"no_proxy", nullptr},    {"NO_PROXY", nullptr}};
};

}  // namespace orvane::testing
