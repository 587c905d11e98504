// SPDX-License-Identifier: MIT
#include "update/net/download.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <numeric>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/cancel.h"
#include "support/https_server.h"
#include "support/minisign_tool.h"

namespace orvane {
namespace {

using nlohmann::json;
using testing::ClosedPort;
using testing::ConnectProxy;
using testing::HttpsServer;
using testing::MinisignKeys;
using testing::NoProxies;
using testing::ScopedEnv;
using testing::TestPki;

// Builds deterministic pseudo-random bytes with a 32-bit xorshift step (shifts 13, 17 and 5),
// keeping the low byte of the state for each output byte; a given size always yields the same
// bytes, so the signature made in SetUp matches what the server sends.
std::vector<unsigned char> make_package(std::size_t size) {
  std::vector<unsigned char> bytes(size);
  std::uint32_t state = 2463534242u;
  for (unsigned char& b : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    b = static_cast<unsigned char>(state);
  }
  return bytes;
}

// Copies the bytes unchanged into a std::string so that package_route can base64-encode them for
// the server.
std::string as_text(const std::vector<unsigned char>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// What the notifications saw.
struct Notified {
  // Holds one entry per on_chunk call, each the length of that chunk; received() sums them.
  std::vector<std::size_t> chunks;
  // Runs parallel to chunks and holds the total passed with each chunk, nullopt when the download
  // had no length to announce.
  std::vector<std::optional<std::uint64_t>> totals;
  // Counts on_finish calls: 1 after a whole body, even one that later fails verification, and 0
  // when the transfer breaks or is refused.
  int finished = 0;

  // Both lambdas capture this, so the Notified must outlive the download_update call that receives
  // these hooks; each test keeps it on the stack around that call.
  DownloadNotifications hooks() {
    DownloadNotifications notify;
    notify.on_chunk = [this](std::size_t chunk, std::optional<std::uint64_t> total) {
      chunks.push_back(chunk);
      totals.push_back(total);
    };
    notify.on_finish = [this] { ++finished; };
    return notify;
  }
  // Sums the chunk lengths from a size_t zero, so the total is not accumulated in int.
  std::size_t received() const { return std::accumulate(chunks.begin(), chunks.end(), std::size_t{0}); }
};

class DownloadTest : public ::testing::Test {
 protected:
  // Runs once per suite, so every test shares one PKI, one key pair and one package; 300 * 1024 +
  // 7 = 307207 bytes, an uneven size.
  static void SetUpTestSuite() {
    pki_ = std::make_unique<TestPki>();
    keys_ = std::make_unique<MinisignKeys>();
    package_ = make_package(300 * 1024 + 7);
  }
  static void TearDownTestSuite() {
    pki_.reset();
    keys_.reset();
  }

  // Construction errors in the PKI or keys stop each test here; the signature is made per test,
  // and settings_ trusts only the suite key, so a test that changes settings_ leaves the others
  // untouched.
  void SetUp() override {
    ASSERT_EQ(pki_->error(), "");
    ASSERT_EQ(keys_->error(), "");
    settings_.public_key = keys_->public_key_base64();
    signature_ = keys_->sign_base64(package_);
    ASSERT_FALSE(signature_.empty());
  }

  // Starts the server with TLS from the suite PKI and nests the route table under the "routes"
  // key.
  void start(HttpsServer& server, json routes) {
    ASSERT_TRUE(server.start(*pki_, {{"routes", std::move(routes)}}));
  }

  // Serves the package with status 200, carried base64-encoded; a non-empty behaviour picks how
  // the server sends it (chunked, stalled, cut short), and an empty one leaves the key out for a
  // plain response.
  static json package_route(std::string behaviour = "") {
    json route = {{"status", 200}, {"body_base64", testing::base64_encode(as_text(package_))}};
    if (!behaviour.empty()) route["behaviour"] = behaviour;
    return route;
  }

  // A parse failure is recorded as a test failure and leaves package_url default; an empty
  // signature argument means the fixture's valid signature, so this helper cannot offer an empty
  // one.
  UpdateOffer offer_for(const std::string& address, std::string signature = "") {
    UpdateOffer offer;
    Result<Url, std::string> url = parse_url(address);
    EXPECT_TRUE(url.ok()) << address;
    if (url.ok()) offer.package_url = url.value();
    offer.signature = signature.empty() ? signature_ : signature;
    return offer;
  }

  static std::unique_ptr<TestPki> pki_;
  static std::unique_ptr<MinisignKeys> keys_;
  static std::vector<unsigned char> package_;
  UpdaterSettings settings_;
  std::string signature_;
  // These members are initialised after the suite statics exist, so the CA bundle and its
  // directory are set in the environment for the whole life of each test.
  ScopedEnv ca_file_{"SSL_CERT_FILE", pki_->ca_file().c_str()};
  ScopedEnv ca_dir_{"SSL_CERT_DIR", pki_->ca_file().parent_path().c_str()};
  NoProxies no_proxies_;
};

std::unique_ptr<TestPki> DownloadTest::pki_;
std::unique_ptr<MinisignKeys> DownloadTest::keys_;
std::vector<unsigned char> DownloadTest::package_;

TEST_F(DownloadTest, ReturnsTheVerifiedPackageAndAnnouncesTheLength) {
  HttpsServer server;
  start(server, {{"/pkg.deb", package_route()}});
  Notified notified;
  UpdateResult<PackageBuffer> result =
      download_update(offer_for(server.url("/pkg.deb")), settings_, notified.hooks());
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  EXPECT_TRUE(std::ranges::equal(result->bytes(), package_));
  EXPECT_EQ(notified.received(), package_.size());
  // Every chunk carries the full package size as its total, because the plain route announces the
  // length.
  for (const std::optional<std::uint64_t>& total : notified.totals) {
    EXPECT_EQ(total, std::optional<std::uint64_t>(package_.size()));
  }
  EXPECT_EQ(notified.finished, 1);

  std::vector<testing::LoggedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  // The request log keys headers by lower-case name.
  EXPECT_EQ(requests[0].headers["accept"], "application/octet-stream");
  EXPECT_EQ(requests[0].headers["user-agent"], "orvane-updater/0.1.0");
}

// The program is exiting: a raised token ends the transfer at once, even when
// the server has gone quiet (libcurl's own loop would sleep up to a second
// between looks, and without a time limit would wait for ever).
TEST_F(DownloadTest, CancellationEndsAStalledTransferAtOnce) {
  // Covers two stall shapes, a server that never answers and one that stops partway through the
  // body; each must end soon after the token is raised at 500 ms.
  for (const char* behaviour : {"never_answer", "stall_mid_body"}) {
    SCOPED_TRACE(behaviour);
    HttpsServer server;
    start(server, {{"/pkg.deb", package_route(behaviour)}});
    CancelToken token;
    // Raises the token from another thread while download_update blocks on this one; the join
    // comes after the call so the thread never outlives token.
    std::thread canceller([&token] {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      token.cancel();
    });
    UpdateResult<PackageBuffer> result =
        download_update(offer_for(server.url("/pkg.deb")), settings_, {}, &token);
    canceller.join();
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, UpdateErrorKind::HttpFailure);
    EXPECT_NE(result.error().message.find("request cancelled"), std::string::npos)
        << result.error().message;
  }
}

TEST_F(DownloadTest, VerifiesLegacySignaturesToo) {
  HttpsServer server;
  start(server, {{"/pkg.deb", package_route()}});
  UpdateResult<PackageBuffer> result = download_update(
      offer_for(server.url("/pkg.deb"), keys_->sign_base64(package_, true)), settings_, {});
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  EXPECT_EQ(result->size(), package_.size());
}

TEST_F(DownloadTest, UnsuccessfulStatusFailsWithoutReadingTheBody) {
  struct Case {
    int status;
    const char* message;
  };
  // Each status gets its standard reason phrase; 599 has none, so the message stops at the number,
  // and 304 shows that a 3xx without a Location also fails.
  static const Case kCases[] = {
      {404, "`Download request failed with status: 404 Not Found`"},
      {500, "`Download request failed with status: 500 Internal Server Error`"},
      {403, "`Download request failed with status: 403 Forbidden`"},
      {304, "`Download request failed with status: 304 Not Modified`"},
      {599, "`Download request failed with status: 599`"},
  };
  for (const Case& c : kCases) {
    HttpsServer server;
    // Far more than the socket buffers hold: the server cannot finish
    // sending unless the client reads the body.
    start(server, {{"/pkg.deb",
                    {{"status", c.status}, {"body", "x"}, {"body_repeat", 32 * 1024 * 1024}}}});
    Notified notified;
    UpdateResult<PackageBuffer> result =
        download_update(offer_for(server.url("/pkg.deb")), settings_, notified.hooks());
    ASSERT_FALSE(result.ok()) << c.status;
    EXPECT_EQ(result.error().kind, UpdateErrorKind::DownloadStatus) << c.status;
    EXPECT_EQ(result.error().message, c.message);
    // A refused status hands on no chunk and never reports a finish.
    EXPECT_TRUE(notified.chunks.empty()) << c.status;
    EXPECT_EQ(notified.finished, 0) << c.status;
    ASSERT_TRUE(server.wait_for_answers(1)) << c.status;
    // The server logs the answer as incomplete, which shows the client closed the connection
    // instead of draining the 32 MiB body.
    EXPECT_FALSE(server.answers().at(0).complete) << c.status;
  }
}

TEST_F(DownloadTest, FollowsARedirectToAnotherHostName) {
  HttpsServer server;
  start(server, {{"/releases/pkg.deb",
                  {{"status", 302},
                   {"headers", {{"Location", "https://localhost:{port}/storage/pkg.deb"}}}}},
                 {"/storage/pkg.deb", package_route()}});
  UpdateResult<PackageBuffer> result =
      download_update(offer_for(server.url("/releases/pkg.deb")), settings_, {});
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  EXPECT_TRUE(std::ranges::equal(result->bytes(), package_));
  std::vector<testing::LoggedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].host, "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(requests[1].host, "localhost:" + std::to_string(server.port()));
  EXPECT_EQ(requests[1].path, "/storage/pkg.deb");
  // The Accept header is sent again on the followed request.
  EXPECT_EQ(requests[1].headers["accept"], "application/octet-stream");
}

TEST_F(DownloadTest, CompletesWithoutContentLengthAnnouncingNoTotal) {
  // These are the two ways a body can end without a Content-Length: chunked encoding and closing
  // the connection.
  for (const char* behaviour : {"chunked", "close_delimited"}) {
    HttpsServer server;
    start(server, {{"/pkg.deb", package_route(behaviour)}});
    Notified notified;
    UpdateResult<PackageBuffer> result =
        download_update(offer_for(server.url("/pkg.deb")), settings_, notified.hooks());
    ASSERT_TRUE(result.ok()) << behaviour << ": " << result.error().to_string();
    EXPECT_TRUE(std::ranges::equal(result->bytes(), package_)) << behaviour;
    ASSERT_FALSE(notified.chunks.empty()) << behaviour;
    EXPECT_EQ(notified.received(), package_.size()) << behaviour;
    for (const std::optional<std::uint64_t>& total : notified.totals) {
      EXPECT_FALSE(total.has_value()) << behaviour;
    }
    EXPECT_EQ(notified.finished, 1) << behaviour;
  }
}

TEST_F(DownloadTest, PackageThatFailsVerificationIsNotHandedOn) {
  std::vector<unsigned char> other = package_;
  // Flips the low bit of byte 1000, so other differs from package_ in exactly one bit.
  other[1000] ^= 1;
  MinisignKeys stranger;
  ASSERT_EQ(stranger.error(), "");
  struct Case {
    const char* name;
    std::string signature;
    UpdateErrorKind kind;
  };
  // Each case maps to its own error kind: a valid signature over other bytes, a signature by a key
  // other than settings_.public_key, and text that is not base64.
  const Case kCases[] = {
      {"signature of other bytes", keys_->sign_base64(other), UpdateErrorKind::BadSignature},
      {"signature by another key", stranger.sign_base64(package_), UpdateErrorKind::KeyMismatch},
      {"not base64", "not a signature", UpdateErrorKind::InvalidBase64},
  };
  // One server serves all cases, since only the offered signature changes between them.
  HttpsServer server;
  start(server, {{"/pkg.deb", package_route()}});
  for (const Case& c : kCases) {
    Notified notified;
    UpdateResult<PackageBuffer> result =
        download_update(offer_for(server.url("/pkg.deb"), c.signature), settings_,
                        notified.hooks());
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error().kind, c.kind) << c.name << ": " << result.error().to_string();
    EXPECT_EQ(notified.finished, 1) << c.name;  // verification follows the whole body
  }
}

TEST_F(DownloadTest, BrokenTransfersFailWithHttpFailureNamingTheAddress) {
  json lying = package_route("short_body");
  lying["content_length"] = std::uint64_t{1} << 62;  // nothing that size will come
  HttpsServer server;
  start(server, {{"/reset", package_route("reset_mid_body")},
                 {"/short", package_route("short_body")},
                 {"/lying", lying}});
  // The address built on closed.port() covers a connection that fails before any HTTP exchange.
  ClosedPort closed;
  const std::string unreachable =
      "https://127.0.0.1:" + std::to_string(closed.port()) + "/pkg.deb";
  // Reset mid-body, short body, a lying Content-Length and a failed connection must all fail as
  // HttpFailure with the exact address in the message, and none reports a finish.
  for (const std::string& address :
       {server.url("/reset"), server.url("/short"), server.url("/lying"), unreachable}) {
    Notified notified;
    UpdateResult<PackageBuffer> result =
        download_update(offer_for(address), settings_, notified.hooks());
    ASSERT_FALSE(result.ok()) << address;
    EXPECT_EQ(result.error().kind, UpdateErrorKind::HttpFailure) << address;
    EXPECT_NE(result.error().message.find(address), std::string::npos)
        << result.error().message;
    EXPECT_EQ(notified.finished, 0) << address;
  }
}

TEST_F(DownloadTest, PackageAboveTheLimitIsRefusedNamingTheLimit) {
  struct Case {
    const char* behaviour;
    std::uint64_t limit;
    const char* refusal;  // nullptr: the package is downloaded
  };
  const std::uint64_t size = package_.size();
  // With size = 307207, a limit equal to the size passes with and without Content-Length, so the
  // limit is inclusive; size - 1 = 307206 is refused from the announced length, or cut off while
  // reading chunks; size / 2 = 153603 cuts off a close-delimited body.
  const Case kCases[] = {
      {"", size, nullptr},
      {"chunked", size, nullptr},
      {"", size - 1, "announces"},
      {"chunked", size - 1, "was cut off at"},
      {"close_delimited", size / 2, "was cut off at"},
      {"endless", size, "was cut off at"},
  };
  HttpsServer server;
  start(server, {{"/", package_route()},
                 {"/chunked", package_route("chunked")},
                 {"/close_delimited", package_route("close_delimited")},
                 {"/endless", package_route("endless")}});
  for (const Case& c : kCases) {
    // An empty behaviour gives the path "/", the plain route.
    const std::string address = server.url("/" + std::string(c.behaviour));
    // Changing settings_ per case is safe because the fixture is rebuilt for each test.
    settings_.max_package_bytes = c.limit;
    Notified notified;
    UpdateResult<PackageBuffer> result =
        download_update(offer_for(address), settings_, notified.hooks());
    const std::string label = address + " within " + std::to_string(c.limit);
    if (c.refusal == nullptr) {
      ASSERT_TRUE(result.ok()) << label << ": " << result.error().to_string();
      EXPECT_TRUE(std::ranges::equal(result->bytes(), package_)) << label;
      continue;
    }
    ASSERT_FALSE(result.ok()) << label;
    EXPECT_EQ(result.error().kind, UpdateErrorKind::HttpFailure) << label;
    const std::string& message = result.error().message;
    // The package-level prefix comes before the HTTP layer's message, whose tail names the refusal
    // and the limit.
    EXPECT_TRUE(message.starts_with("the update package is too large: response body for url (" +
                                    address + ") " + c.refusal))
        << message;
    EXPECT_TRUE(message.ends_with(" the limit of " + std::to_string(c.limit) + " bytes"))
        << message;
    // Even a refused body never hands more than the limit to on_chunk.
    EXPECT_LE(notified.received(), c.limit) << label;
    EXPECT_EQ(notified.finished, 0) << label;
  }
}

TEST_F(DownloadTest, RedirectToPlainHttpIsRefused) {
  HttpsServer server;
  start(server, {{"/releases/pkg.deb",
                  {{"status", 302},
                   {"headers", {{"Location", "http://127.0.0.1:{port}/storage/pkg.deb"}}}}},
                 {"/storage/pkg.deb", package_route()}});
  Notified notified;
  UpdateResult<PackageBuffer> result =
      download_update(offer_for(server.url("/releases/pkg.deb")), settings_, notified.hooks());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, UpdateErrorKind::HttpFailure);
  EXPECT_NE(result.error().message.find("redirect to a non-https address refused"),
            std::string::npos)
      << result.error().message;
  // The refusal happens before any body is read from either hop.
  EXPECT_TRUE(notified.chunks.empty());
  // Only the redirecting request reached the server; the plain-http hop was never sent there.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(DownloadTest, PlainHttpAddressUsesUpperCaseHttpProxy) {
  // libcurl would ignore HTTP_PROXY in upper case; the proxy answers 404 to
  // a forwarded request, so reaching it shows in the status.
  ConnectProxy proxy;
  ASSERT_TRUE(proxy.start());
  // Only the upper-case variable is set, for this scope only.
  ScopedEnv set("HTTP_PROXY", proxy.url().c_str());
  ClosedPort closed;
  // Nothing listens on the target port, so a DownloadStatus failure can only have come from the
  // proxy.
  const std::string address = "http://127.0.0.1:" + std::to_string(closed.port()) + "/pkg.deb";
  UpdateResult<PackageBuffer> result =
      download_update(offer_for(address), settings_, {});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, UpdateErrorKind::DownloadStatus)
      << result.error().to_string();
  // forwards() holds the absolute address of each forwarded request, here exactly one equal to
  // address.
  EXPECT_EQ(proxy.forwards(), std::vector<std::string>{address});
}

TEST_F(DownloadTest, HttpsDownloadTunnelsThroughUpperCaseHttpsProxy) {
  HttpsServer server;
  start(server, {{"/pkg.deb", package_route()}});
  ConnectProxy proxy;
  ASSERT_TRUE(proxy.start());
  // The https download must open a CONNECT tunnel through the proxy, and TLS to the server still
  // runs inside it against the test CA.
  ScopedEnv set("HTTPS_PROXY", proxy.url().c_str());
  UpdateResult<PackageBuffer> result =
      download_update(offer_for(server.url("/pkg.deb")), settings_, {});
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  // One tunnel shows that the single request went through the proxy.
  EXPECT_EQ(proxy.tunnels().size(), 1u);
}

}  // namespace
}  // namespace orvane
