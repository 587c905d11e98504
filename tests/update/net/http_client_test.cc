// SPDX-License-Identifier: MIT
#include "update/net/http_client.h"

#include <memory>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/https_server.h"
#include "url/url.h"

namespace orvane {
namespace {

using nlohmann::json;
using testing::ConnectProxy;
using testing::HttpsServer;
using testing::NoProxies;
using testing::ScopedEnv;
using testing::TestPki;

TEST(HttpClientTest, ContentLengthMustBeAnUnsignedDecimalNumber) {
  struct Case {
    const char* value;
    std::optional<std::uint64_t> length;
  };
  // Spaces around the digits are accepted (" 42 "), and 18446744073709551615 is UINT64_MAX, the
  // top value; one more overflows to nullopt, as do signs, exponents, hex, inner spaces or commas,
  // and the empty string.
  static const Case kCases[] = {
      {"0", 0},
      {"12345", 12345},
      {" 42 ", 42},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      {"12 34", std::nullopt},
      {"12,34", std::nullopt},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(parse_content_length(c.value), c.length) << "'" << c.value << "'";
  }
}

TEST(HttpClientTest, StatusTextUsesTheStandardReasonPhrase) {
  struct Case {
    long status;
    const char* text;
  };
  // Known codes get their reason phrase after the number; 299 and 799 have none, so only the
  // number is returned.
  static const Case kCases[] = {
      {200, "200 OK"},          {204, "204 No Content"},
      {301, "301 Moved Permanently"},
      {404, "404 Not Found"},   {410, "410 Gone"},
      {429, "429 Too Many Requests"},
      {500, "500 Internal Server Error"},
      {503, "503 Service Unavailable"},
      {299, "299"},             {799, "799"},
  };
  for (const Case& c : kCases) EXPECT_EQ(http_status_text(c.status), c.text) << c.status;
}

TEST(HttpClientTest, AcceptHeaderIsAddedOnlyWhenAbsent) {
  std::vector<std::pair<std::string, std::string>> none;
  // An empty list gets exactly one Accept pair appended.
  add_accept_header(none, "application/json");
  EXPECT_EQ(none, (std::vector<std::pair<std::string, std::string>>{
                      {"Accept", "application/json"}}));

  // The existing "aCCept" matches case-insensitively, so nothing is added and its value stays.
  std::vector<std::pair<std::string, std::string>> given = {{"X-Trace", "1"},
                                                            {"aCCept", "text/plain"}};
  add_accept_header(given, "application/json");
  EXPECT_EQ(given.size(), 2u);
  EXPECT_EQ(given[1].second, "text/plain");
}

class HttpClientServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { pki_ = std::make_unique<TestPki>(); }
  static void TearDownTestSuite() { pki_.reset(); }
  void SetUp() override { ASSERT_EQ(pki_->error(), ""); }

  void start(HttpsServer& server, json routes) {
    ASSERT_TRUE(server.start(*pki_, {{"routes", std::move(routes)}}));
  }

  // GETs `url` with `limit`; counts the body bytes handed on.
  Result<HttpResponseHead, HttpError> get(const std::string& url,
                                          std::optional<std::uint64_t> limit,
                                          std::uint64_t* received) {
    HttpRequest request;
    request.url = url;
    HttpHandlers handlers;
    // Returning false for any status other than 200 stops before the body; the /not-found case
    // shows this ends the request as a success with no body bytes.
    handlers.on_head = [](const HttpResponseHead& head) { return head.status == 200; };
    // The pointer must outlive the call; each chunk adds its size, and returning true keeps
    // reading.
    handlers.on_body = [received](std::span<const unsigned char> chunk) {
      *received += chunk.size();
      return true;
    };
    // nullopt leaves the body unlimited.
    handlers.max_body_bytes = limit;
    return http_get(request, handlers);
  }

  static std::unique_ptr<TestPki> pki_;
  ScopedEnv ca_file_{"SSL_CERT_FILE", pki_->ca_file().c_str()};
  // nullptr here stands for no directory, as in the cases of the bundle test below.
  ScopedEnv ca_dir_{"SSL_CERT_DIR", nullptr};
  NoProxies no_proxies_;
};

std::unique_ptr<TestPki> HttpClientServerTest::pki_;

json body_route(std::size_t size, std::string behaviour = "") {
  // body_repeat sends size copies of "x", so the body is exactly size bytes.
  json route = {{"status", 200}, {"body", "x"}, {"body_repeat", size}};
  if (!behaviour.empty()) route["behaviour"] = behaviour;
  return route;
}

TEST_F(HttpClientServerTest, BodyLimitRefusesAnnouncedLengthAndCutsOffLongerBodies) {
  constexpr std::uint64_t kLimit = 100000;
  json lying = body_route(10, "short_body");
  // This gives a 10-byte body that announces 2^40 = 1099511627776 bytes, the number the expected
  // message names.
  lying["content_length"] = std::uint64_t{1} << 40;
  // 32 << 20 = 33554432 bytes behind a 404, far above the limit, yet it must not count as a size
  // failure.
  json not_found = body_route(32 << 20);
  not_found["status"] = 404;
  struct Case {
    const char* path;
    json route;
    // Expected: nullopt for success, else the end of the TooLarge message.
    std::optional<std::string> refusal;
    std::uint64_t received;  // body bytes handed on
    bool unfinished = false;  // the server cannot have sent the whole body
  };
  const std::string announced = " bytes (Content-Length), above the limit of 100000 bytes";
  const std::string cut = "was cut off at the limit of 100000 bytes";
  // Exactly 100000 bytes passes in all three framings; an announced 33554432 is refused before any
  // byte; chunked, endless and a 100001-byte close-delimited body are cut off after exactly kLimit
  // bytes.
  const Case kCases[] = {
      {"/at-limit", body_route(kLimit), std::nullopt, kLimit},
      {"/at-limit-chunked", body_route(kLimit, "chunked"), std::nullopt, kLimit},
      {"/at-limit-close", body_route(kLimit, "close_delimited"), std::nullopt, kLimit},
      // Far more than the socket buffers hold: the server cannot finish
      // unless the client reads the body.
      {"/announced", body_route(32 << 20), "announces 33554432" + announced, 0, true},
      {"/lying", lying, "announces 1099511627776" + announced, 0, true},
      {"/chunked", body_route(32 << 20, "chunked"), cut, kLimit, true},
      {"/endless", body_route(65536, "endless"), cut, kLimit, true},
      {"/one-more", body_route(kLimit + 1, "close_delimited"), cut, kLimit},
      // A refused status is the caller's business, not a size failure.
      {"/not-found", not_found, std::nullopt, 0},
  };
  HttpsServer server;
  json routes = json::object();
  // All cases share one server, each on its own path.
  for (const Case& c : kCases) routes[c.path] = c.route;
  start(server, routes);
  for (const Case& c : kCases) {
    std::uint64_t received = 0;
    Result<HttpResponseHead, HttpError> result = get(server.url(c.path), kLimit, &received);
    // This holds for failures too: no case hands on more than its expected count.
    EXPECT_LE(received, c.received) << c.path;
    if (!c.refusal.has_value()) {
      ASSERT_TRUE(result.ok()) << c.path << ": " << result.error().message;
      EXPECT_EQ(received, c.received) << c.path;
      continue;
    }
    ASSERT_FALSE(result.ok()) << c.path;
    EXPECT_EQ(result.error().stage, HttpError::Stage::TooLarge) << c.path;
    EXPECT_EQ(result.error().message,
              "response body for url (" + server.url(c.path) + ") " + *c.refusal);
  }
  // Waits until the server has logged an answer for each of the nine cases, then checks that the
  // unfinished routes were cut short rather than drained.
  ASSERT_TRUE(server.wait_for_answers(std::size(kCases)));
  for (const testing::LoggedAnswer& answer : server.answers()) {
    for (const Case& c : kCases) {
      if (c.unfinished && answer.path == c.path) {
        EXPECT_FALSE(answer.complete) << c.path;
      }
    }
  }
}

TEST_F(HttpClientServerTest, RedirectThatLeavesHttpsIsRefusedBeforeItIsFollowed) {
  // A plain-http hop would go through this proxy, which records it.
  ConnectProxy proxy;
  ASSERT_TRUE(proxy.start());
  ScopedEnv via("HTTP_PROXY", proxy.url().c_str());
  // The targets are plain http, plain http with the scheme in upper case, and ftp; all three must
  // be refused.
  const char* const kTargets[] = {"http://127.0.0.1:{port}/x", "HTTP://localhost:{port}/x",
                                  "ftp://127.0.0.1:{port}/x"};
  HttpsServer server;
  json routes = {{"/x", body_route(10)}};
  // Paths "/0", "/1" and "/2" each answer 302 to one target.
  for (std::size_t i = 0; i < std::size(kTargets); ++i) {
    routes["/" + std::to_string(i)] = {{"status", 302}, {"headers", {{"Location", kTargets[i]}}}};
  }
  start(server, routes);
  for (std::size_t i = 0; i < std::size(kTargets); ++i) {
    const std::string address = server.url("/" + std::to_string(i));
    std::uint64_t received = 0;
    Result<HttpResponseHead, HttpError> result = get(address, {}, &received);
    ASSERT_FALSE(result.ok()) << kTargets[i];
    EXPECT_EQ(result.error().stage, HttpError::Stage::Request) << kTargets[i];
    EXPECT_TRUE(result.error().message.starts_with("error following redirect for url (" +
                                                   address +
                                                   "): redirect to a non-https address refused: "))
        << result.error().message;
    EXPECT_EQ(received, 0u) << kTargets[i];
  }
  // Only the three redirecting requests were logged.
  EXPECT_EQ(server.requests().size(), std::size(kTargets));  // /x is never asked
  // The proxy saw neither a forward nor a tunnel, so the refusal comes before any connection for
  // the hop.
  EXPECT_TRUE(proxy.forwards().empty());
  EXPECT_TRUE(proxy.tunnels().empty());
}

// The bytes of `raw` as the test server writes them: it sends header values
// as Latin-1, so each byte travels as the character of that number.
std::string as_header_bytes(std::string_view raw) {
  std::string text;
  for (unsigned char byte : raw) {
    // A byte of 0x80 or above becomes the two-byte UTF-8 form of the code point with that value:
    // 0xC3 gives 0xC3 0x83 and 0xA9 gives 0xC2 0xA9, and the server's Latin-1 output turns each
    // pair back into the original byte.
    if (byte < 0x80) {
      text += static_cast<char>(byte);
    } else {
      text += static_cast<char>(0xC0 | (byte >> 6));
      text += static_cast<char>(0x80 | (byte & 0x3F));
    }
  }
  return text;
}

std::string with_port(std::string text, int port) {
  const std::string marker = "{port}";
  for (std::size_t at; (at = text.find(marker)) != std::string::npos;) {
    text.replace(at, marker.size(), std::to_string(port));
  }
  return text;
}

// Each Location form is followed to exactly the address the URL Standard
// gives for it (our parse_url on the same base), as a browser would go.
TEST_F(HttpClientServerTest, RedirectTargetsAreResolvedByTheUrlStandard) {
  // The forms are absolute, scheme-relative, rooted with a query and fragment, dot segments,
  // backslashes, tabs, raw non-ASCII bytes, percent escapes and spaces, an "https:" without
  // slashes, and a padded upper-case scheme with a hexadecimal IPv4 form.
  const char* const kLocations[] = {
      "https://localhost:{port}/absolute",
      "//127.0.0.1:{port}/scheme-relative",
      "/rooted?q=1#fragment",
      "../up/x?y",
      ".",
      "/a/./b/../c/%2e%2E/d",
      "\\\\127.0.0.1:{port}\\back\\slash",
      "https:127.0.0.1:{port}/x",
      "/tab\there/and\tthere",
      "/caf\xC3\xA9/\xE2\x82\xAC?q=\xC3\xBC",
      "/%c3%a9/a b/%7e?x y",
      "  HTTPS://0x7f.1:{port}/Upper  ",
  };
  HttpsServer server;
  json routes = json::object();
  for (std::size_t i = 0; i < std::size(kLocations); ++i) {
    // The routes sit under /dir/r/ so that "../up/x?y" and "." have segments to resolve against.
    routes["/dir/r/" + std::to_string(i)] = {
        {"status", 302}, {"headers", {{"Location", as_header_bytes(kLocations[i])}}}};
  }
  start(server, routes);
  for (std::size_t i = 0; i < std::size(kLocations); ++i) {
    SCOPED_TRACE(kLocations[i]);
    const std::string address = server.url("/dir/r/" + std::to_string(i));
    Result<Url, std::string> base = parse_url(address);
    ASSERT_TRUE(base.ok());
    // The expected address comes from parse_url on the same base once the real port is filled in.
    Result<Url, std::string> expected =
        parse_url(with_port(kLocations[i], server.port()), *base);
    ASSERT_TRUE(expected.ok()) << expected.error();
    // The count before lets the test require exactly two new requests: the redirect and the
    // followed address.
    const std::size_t asked_before = server.requests().size();
    std::uint64_t received = 0;
    Result<HttpResponseHead, HttpError> result = get(address, {}, &received);
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(result->url, expected->href());
    EXPECT_EQ(result->status, 404);  // the followed address has no route
    std::vector<testing::LoggedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), asked_before + 2);
    // What the server logs is the path plus any query; a fragment is never sent.
    std::string target(expected->path());
    if (expected->query()) target.append("?").append(*expected->query());
    EXPECT_EQ(requests.back().path, target);
  }
}

TEST_F(HttpClientServerTest, LocationOurParserRefusesFailsTheRequest) {
  // Each Location must be rejected by parse_url: a space in the host, an unclosed IPv6 bracket,
  // port 99999 above 65535, and a host with non-ASCII bytes and %00.
  const char* const kLocations[] = {"https://exa mple.test/", "https://[::1/x",
                                    "https://127.0.0.1:99999/x", "https://a\xE2\x80\x8B%00b/"};
  HttpsServer server;
  json routes = json::object();
  for (std::size_t i = 0; i < std::size(kLocations); ++i) {
    routes["/" + std::to_string(i)] = {
        {"status", 301}, {"headers", {{"Location", as_header_bytes(kLocations[i])}}}};
  }
  start(server, routes);
  for (std::size_t i = 0; i < std::size(kLocations); ++i) {
    SCOPED_TRACE(kLocations[i]);
    const std::string address = server.url("/" + std::to_string(i));
    std::uint64_t received = 0;
    Result<HttpResponseHead, HttpError> result = get(address, {}, &received);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().stage, HttpError::Stage::Request);
    EXPECT_TRUE(result.error().message.starts_with("error following redirect for url (" +
                                                   address + "): invalid Location header: "))
        << result.error().message;
  }
  // Only the redirecting requests were logged, one per case.
  EXPECT_EQ(server.requests().size(), std::size(kLocations));  // nothing is followed
}

TEST_F(HttpClientServerTest, MissingBundleFileLeavesTheTrustToTheDirectory) {
  // A directory of hashed certificates holding only the test CA.
  testing::TempDir hashed;
  // openssl rehash adds hash-named links so the directory can serve as a CA path.
  std::filesystem::copy_file(pki_->ca_file(), hashed.path() / "test-ca.pem");
  ASSERT_EQ(testing::run_program({"openssl", "rehash", hashed.path().string()}), 0);
  // This names a file that does not exist inside the temporary directory.
  const std::string missing = (hashed.path() / "ca-certificates.crt").string();
  const std::string bundle = pki_->ca_file().string();
  HttpsServer server;
  start(server, {{"/x", body_route(10)}});
  struct Case {
    const char* name;
    const char* file;  // SSL_CERT_FILE
    const char* dir;   // SSL_CERT_DIR
    bool trusted;
  };
  const Case kCases[] = {
      {"missing file, directory with the CA", missing.c_str(), hashed.path().c_str(), true},
      {"bundle with the CA, no directory", bundle.c_str(), nullptr, true},
      // The system's own directory does not know the throwaway CA.
      {"missing file, no directory", missing.c_str(), nullptr, false},
      {"a directory as the file", hashed.path().c_str(), nullptr, false},
  };
  for (const Case& c : kCases) {
    // Each case sets both variables for its own scope, over the fixture's values.
    ScopedEnv file("SSL_CERT_FILE", c.file);
    ScopedEnv dir("SSL_CERT_DIR", c.dir);
    std::uint64_t received = 0;
    Result<HttpResponseHead, HttpError> result = get(server.url("/x"), {}, &received);
    // Trust holds whenever either the bundle file or the directory carries the test CA.
    if (c.trusted) {
      ASSERT_TRUE(result.ok()) << c.name << ": " << result.error().message;
      EXPECT_EQ(received, 10u) << c.name;
    } else {
      ASSERT_FALSE(result.ok()) << c.name;
      // The peer's certificate is what fails, not a missing file.
      EXPECT_NE(result.error().message.find("certificate"), std::string::npos)
          << c.name << ": " << result.error().message;
      EXPECT_EQ(result.error().message.find("error setting certificate"), std::string::npos)
          << c.name << ": " << result.error().message;
    }
  }
}

}  // namespace
}  // namespace orvane
