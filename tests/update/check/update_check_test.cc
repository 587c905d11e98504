// SPDX-License-Identifier: MIT
#include "update/check/update_check.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/https_server.h"
#include "support/log_capture.h"
#include "update/net/http_client.h"
#include "update/updater_log.h"

namespace orvane {
namespace {

using nlohmann::json;
using testing::ClosedPort;
using testing::ConnectProxy;
using testing::HttpsServer;
using testing::LogCapture;
using testing::NoProxies;
using testing::ScopedEnv;
using testing::ServerCertificate;
using testing::TestPki;

// Log target that every captured message is filtered by, so output from other targets does not
// disturb the expected message lists.
const std::string kTarget(kUpdaterLogTarget);

// The manifest has one platform entry, "linux-x86_64-deb", which is the target a Deb build is
// searched under (see the debug lines in the first fetch test). Its default version 0.2.0 is above
// the default installed 0.1.0 used by fetch(), so the manifest yields an offer. The package
// address is only compared as text and is never requested.
std::string manifest_text(std::string_view version = "0.2.0") {
  json manifest = {
      {"version", version},
      {"notes", "Better"},
      {"platforms",
       {{"linux-x86_64-deb", {{"url", "https://127.0.0.1:1/pkg.deb"}, {"signature", "c2ln"}}}}}};
  return manifest.dump();
}

// Describes one server route. The "behaviour" key is added only when it is non-empty, so ordinary
// routes carry no such key.
json route(int status, std::string body = "", std::string behaviour = "") {
  json r = {{"status", status}, {"body", body}};
  if (!behaviour.empty()) r["behaviour"] = behaviour;
  return r;
}

// A 200 route that also sets a JSON Content-Type header; route() alone sends no headers.
json json_route(std::string body) {
  json r = route(200, std::move(body));
  r["headers"] = {{"Content-Type", "application/json"}};
  return r;
}

// A parse failure is recorded as a non-fatal failure and yields a default Version, so the calling
// test keeps running and fails at its own checks.
Version version(std::string_view text) {
  Result<Version, std::string> parsed = parse_version(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed.ok() ? parsed.value() : Version{};
}

// The PKI is built once per suite. Each test object then points SSL_CERT_FILE and SSL_CERT_DIR at
// the test CA and clears proxy variables. The member initialisers below dereference pki_, which is
// safe to rely on only because SetUpTestSuite runs before any fixture object is constructed.
class UpdateCheckTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { pki_ = std::make_unique<TestPki>(); }
  static void TearDownTestSuite() { pki_.reset(); }

  // Stops a test at once if the shared PKI reported an error, instead of letting it fail later
  // with a TLS error.
  void SetUp() override { ASSERT_EQ(pki_->error(), ""); }

  // Starts `server` with `routes` (path -> route).
  void start(HttpsServer& server, json routes,
             ServerCertificate certificate = ServerCertificate::Loopback) {
    // The route table is wrapped under a "routes" key of the server configuration.
    ASSERT_TRUE(server.start(*pki_, {{"routes", std::move(routes)}}, certificate));
  }

  // Only the endpoints are set in the settings, and the build kind is Deb, so every check asks for
  // the linux-x86_64-deb target. The installed version defaults to 0.1.0, which also appears in
  // the User-Agent header.
  UpdateResult<std::optional<UpdateOffer>> fetch(std::vector<std::string> endpoints,
                                                 std::string_view installed = "0.1.0") {
    UpdaterSettings settings;
    settings.endpoints = std::move(endpoints);
    BuildFacts facts;
    facts.kind = PackageKind::Deb;
    return fetch_update_offer(settings, version(installed), facts);
  }

  // Points at a port that refuses connections, so a fetch from it fails in transport and yields
  // HttpFailure. The same string is built again in assertions to find it inside error messages.
  static std::string unreachable(const ClosedPort& port) {
    return "https://127.0.0.1:" + std::to_string(port.port()) + "/latest.json";
  }

  static std::unique_ptr<TestPki> pki_;
  // The test CA is the only trust anchor; no proxy from the outside.
  ScopedEnv ca_file_{"SSL_CERT_FILE", pki_->ca_file().c_str()};
  // The directory is the CA file's own folder, so both lookup paths lead only to the test CA.
  ScopedEnv ca_dir_{"SSL_CERT_DIR", pki_->ca_file().parent_path().c_str()};
  // Clears proxy variables for the test's lifetime. Tests that need a proxy set their own variable
  // in a nested ScopedEnv.
  NoProxies no_proxies_;
};

std::unique_ptr<TestPki> UpdateCheckTest::pki_;

// Checks the endpoint list before any request is made: an empty list, any non-https scheme (even
// when only the last of two is bad), and text that is not an address are refused. The scheme check
// ignores case, and braces in the path or query do not cause a refusal.
TEST(UpdaterSettingsTest, RefusesEmptyAndInsecureEndpointLists) {
  struct Case {
    std::vector<std::string> endpoints;
    std::optional<UpdateErrorKind> kind;
    const char* message;
  };
  const Case kCases[] = {
      {{}, UpdateErrorKind::NoEndpoints, "Updater does not have any endpoints set."},
      {{"http://releases.example/latest.json"}, UpdateErrorKind::InsecureEndpoint,
       "The configured updater endpoint must use a secure protocol like `https`."},
      {{"https://releases.example/a", "ftp://releases.example/b"},
       UpdateErrorKind::InsecureEndpoint,
       "The configured updater endpoint must use a secure protocol like `https`."},
      {{"not a url"}, UpdateErrorKind::InvalidAddress, nullptr},
      {{"https://releases.example/latest.json"}, std::nullopt, nullptr},
      {{"HTTPS://releases.example/{{arch}}/latest.json?v={{current_version}}"}, std::nullopt,
       nullptr},
  };
  for (const Case& c : kCases) {
    UpdaterSettings settings;
    settings.endpoints = c.endpoints;
    UpdateResult<std::monostate> result = check_updater_settings(settings);
    // The last endpoint is used as the label because, in the mixed list, the bad entry is last.
    const std::string label = c.endpoints.empty() ? "(none)" : c.endpoints.back();
    if (!c.kind.has_value()) {
      // The streamed text is only evaluated when the expectation fails, so error() is read only on
      // a failed result.
      EXPECT_TRUE(result.ok()) << label << " -> " << result.error().message;
      continue;
    }
    ASSERT_FALSE(result.ok()) << label;
    EXPECT_EQ(result.error().kind, *c.kind) << label;
    // A null message means only the error kind is checked. The wording for an invalid address is
    // not fixed here.
    if (c.message != nullptr) {
      EXPECT_EQ(result.error().message, c.message) << label;
    }
  }
}

// The header map is keyed in lower case, and the User-Agent carries the installed version (0.1.0).
// The debug lines come in a fixed order: the address, the raw response, the parsed response, then
// the target search.
TEST_F(UpdateCheckTest, ValidManifestGivesTheOfferAndSendsTheUpdaterHeaders) {
  HttpsServer server;
  start(server, {{"/latest.json", json_route(manifest_text())}});
  LogCapture capture;
  UpdateResult<std::optional<UpdateOffer>> result = fetch({server.url("/latest.json")});
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  ASSERT_TRUE(result->has_value());
  EXPECT_EQ((*result)->offered_version, "0.2.0");
  EXPECT_EQ((*result)->package_url.href(), "https://127.0.0.1:1/pkg.deb");

  std::vector<testing::LoggedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].headers["accept"], "application/json");
  EXPECT_EQ(requests[0].headers["user-agent"], "orvane-updater/0.1.0");

  std::vector<std::string> debug = capture.messages(log::Level::Debug, kTarget);
  ASSERT_GE(debug.size(), 4u);
  EXPECT_EQ(debug[0], "checking for updates " + server.url("/latest.json"));
  EXPECT_TRUE(debug[1].starts_with("update response: {")) << debug[1];
  EXPECT_TRUE(debug[2].starts_with("parsed release response ")) << debug[2];
  EXPECT_EQ(debug[3], "Searching for updater target 'linux-x86_64-deb' in release data");
  EXPECT_TRUE(capture.messages(log::Level::Error, kTarget).empty());
}

// The first endpoint fails in transport, and the second answers 204. The result is then success
// with no offer: the earlier failure is dropped and the third endpoint is never asked. That is why
// the server logs exactly one request, for /none.
TEST_F(UpdateCheckTest, NoContentEndsWithNoOfferDroppingEarlierErrorsAndSkippingLaterEndpoints) {
  HttpsServer server;
  start(server, {{"/none", route(204)}, {"/latest.json", json_route(manifest_text())}});
  ClosedPort closed;
  LogCapture capture;
  UpdateResult<std::optional<UpdateOffer>> result =
      fetch({unreachable(closed), server.url("/none"), server.url("/latest.json")});
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  EXPECT_FALSE(result->has_value());
  std::vector<testing::LoggedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/none");
  std::vector<std::string> debug = capture.messages(log::Level::Debug, kTarget);
  EXPECT_EQ(debug.back(), "update endpoint returned 204 No Content");
}

// A 404 with no earlier failure becomes NoManifest with a fixed message. It is logged once at
// error level, without the status code.
TEST_F(UpdateCheckTest, UnsuccessfulStatusAloneGivesNoManifest) {
  HttpsServer server;
  start(server, {{"/latest.json", route(404, "missing")}});
  LogCapture capture;
  UpdateResult<std::optional<UpdateOffer>> result = fetch({server.url("/latest.json")});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, UpdateErrorKind::NoManifest);
  EXPECT_EQ(result.error().message, "Could not fetch a valid release JSON from the remote");
  EXPECT_EQ(capture.messages(log::Level::Error, kTarget),
            std::vector<std::string>{
                "update endpoint did not respond with a successful status code"});
}

// The transport error message includes the endpoint address. It is logged once, prefixed "failed
// to check for updates: ".
TEST_F(UpdateCheckTest, UnreachableEndpointGivesHttpFailureNamingTheAddress) {
  ClosedPort closed;
  LogCapture capture;
  UpdateResult<std::optional<UpdateOffer>> result = fetch({unreachable(closed)});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, UpdateErrorKind::HttpFailure);
  EXPECT_NE(result.error().message.find(unreachable(closed)), std::string::npos)
      << result.error().message;
  std::vector<std::string> errors = capture.messages(log::Level::Error, kTarget);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "failed to check for updates: " + result.error().message);
}

// A transport failure followed by a 404 ends as HttpFailure, not NoManifest. The unsuccessful
// status does not replace the remembered error, although the second endpoint is still asked.
TEST_F(UpdateCheckTest, RemembersTheTransportFailureAcrossAnUnsuccessfulStatus) {
  HttpsServer server;
  start(server, {{"/latest.json", route(404)}});
  ClosedPort closed;
  UpdateResult<std::optional<UpdateOffer>> result =
      fetch({unreachable(closed), server.url("/latest.json")});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, UpdateErrorKind::HttpFailure);
  EXPECT_NE(result.error().message.find(unreachable(closed)), std::string::npos);
  EXPECT_EQ(server.requests().size(), 1u);
}

// /broken.json is valid JSON with no url field, so the loop moves on, unlike an undecodable body.
// /latest.json then succeeds, and its 0.2.0 offer shows that /never.json (9.9.9) was never
// reached. Each of the two earlier failures is logged once at error level.
TEST_F(UpdateCheckTest, LaterValidManifestClearsEarlierFailures) {
  HttpsServer server;
  start(server, {{"/broken.json", json_route(R"({"version":"0.2.0"})")},
                 {"/latest.json", json_route(manifest_text())},
                 {"/never.json", json_route(manifest_text("9.9.9"))}});
  ClosedPort closed;
  LogCapture capture;
  UpdateResult<std::optional<UpdateOffer>> result =
      fetch({unreachable(closed), server.url("/broken.json"), server.url("/latest.json"),
             server.url("/never.json")});
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  ASSERT_TRUE(result->has_value());
  EXPECT_EQ((*result)->offered_version, "0.2.0");
  EXPECT_EQ(server.requests().size(), 2u);  // a valid manifest stops the loop
  std::vector<std::string> errors = capture.messages(log::Level::Error, kTarget);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_TRUE(errors[0].starts_with("failed to check for updates: ")) << errors[0];
  EXPECT_EQ(errors[1],
            "failed to deserialize update response: the `url` field was not set on the updater "
            "response");
}

// A manifest without a version is InvalidManifest. The 410 that follows does not override it, just
// as a 404 does not override a transport failure above.
TEST_F(UpdateCheckTest, InvalidManifestIsRememberedPastAnUnsuccessfulStatus) {
  HttpsServer server;
  start(server, {{"/broken.json", json_route(R"({"name":"0.2"})")}, {"/gone.json", route(410)}});
  UpdateResult<std::optional<UpdateOffer>> result =
      fetch({server.url("/broken.json"), server.url("/gone.json")});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, UpdateErrorKind::InvalidManifest);
  EXPECT_TRUE(result.error().message.starts_with("invalid value for `version`: "))
      << result.error().message;
}

// Each case gives a 200 whose body cannot be read or decoded as JSON: HTML, empty, cut-off JSON, a
// reset mid-body or a body shorter than announced. These end the check at once with HttpFailure
// naming the address. By contrast, a well-formed JSON manifest with missing fields moves on to the
// next endpoint.
TEST_F(UpdateCheckTest, UnreadableSuccessBodyFailsAtOnceWithoutAskingTheNextEndpoint) {
  struct Case {
    const char* name;
    json route;
  };
  const Case kCases[] = {
      {"html", route(200, "<!doctype html><html><body>Not here</body></html>")},
      {"empty", route(200, "")},
      {"truncated json", route(200, R"({"version":"0.2.0",)")},
      {"reset mid-body", route(200, manifest_text(), "reset_mid_body")},
      {"short body", route(200, manifest_text(), "short_body")},
  };
  for (const Case& c : kCases) {
    HttpsServer server;
    start(server, {{"/bad", c.route}, {"/latest.json", json_route(manifest_text())}});
    UpdateResult<std::optional<UpdateOffer>> result =
        fetch({server.url("/bad"), server.url("/latest.json")});
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error().kind, UpdateErrorKind::HttpFailure) << c.name;
    EXPECT_NE(result.error().message.find(server.url("/bad")), std::string::npos)
        << c.name << ": " << result.error().message;
    EXPECT_EQ(server.requests().size(), 1u) << c.name;
  }
}

// /hop/10 needs ten redirects to reach /hop/0, while /hop/11 needs eleven, one more than allowed.
TEST_F(UpdateCheckTest, FollowsTenRedirectsAndFailsOnTheEleventh) {
  // /hop/N redirects to /hop/N-1; /hop/0 serves the manifest. Redirects
  // alternate between the two loopback names.
  json routes = {{"/hop/0", json_route(manifest_text())}};
  for (int n = 1; n <= 11; ++n) {
    const char* host = n % 2 == 0 ? "127.0.0.1" : "localhost";
    // Hops 3, 6 and 9 answer 307 and the rest 302, so both redirect kinds are followed.
    routes["/hop/" + std::to_string(n)] = {
        {"status", n % 3 == 0 ? 307 : 302},
        {"headers",
         {{"Location", std::string("https://") + host + ":{port}/hop/" + std::to_string(n - 1)}}}};
  }
  HttpsServer server;
  start(server, routes);

  UpdateResult<std::optional<UpdateOffer>> ten = fetch({server.url("/hop/10")});
  ASSERT_TRUE(ten.ok()) << ten.error().to_string();
  EXPECT_TRUE(ten->has_value());
  // /hop/10 down to /hop/0 is 11 requests.
  EXPECT_EQ(server.requests().size(), 11u);

  // /hop/11 down to /hop/1 adds another 11 requests, all of them redirects.
  UpdateResult<std::optional<UpdateOffer>> eleven = fetch({server.url("/hop/11")});
  ASSERT_FALSE(eleven.ok());
  EXPECT_EQ(eleven.error().kind, UpdateErrorKind::HttpFailure);
  EXPECT_NE(eleven.error().message.find("redirect"), std::string::npos)
      << eleven.error().message;
  // The eleventh redirect is not followed: /hop/0 is not asked again.
  EXPECT_EQ(server.requests().size(), 11u + 11u);
}

// "../b/x.json" taken from /a/latest.json resolves to /b/x.json. If it were not resolved against
// the address, no manifest route would match.
TEST_F(UpdateCheckTest, RelativeRedirectIsResolvedAgainstTheAddress) {
  HttpsServer server;
  start(server, {{"/a/latest.json", {{"status", 301}, {"headers", {{"Location", "../b/x.json"}}}}},
                 {"/b/x.json", json_route(manifest_text())}});
  UpdateResult<std::optional<UpdateOffer>> result = fetch({server.url("/a/latest.json")});
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  EXPECT_TRUE(result->has_value());
}

// The handshake fails on the host name check before any HTTP request reaches the server's log.
TEST_F(UpdateCheckTest, CertificateForAnotherHostFails) {
  HttpsServer server;
  start(server, {{"/latest.json", json_route(manifest_text())}}, ServerCertificate::OtherHost);
  UpdateResult<std::optional<UpdateOffer>> result = fetch({server.url("/latest.json")});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, UpdateErrorKind::HttpFailure);
  EXPECT_TRUE(server.requests().empty());
}

// The first fetch runs without the test CA and must fail. The second runs after the inner
// ScopedEnv objects have restored the fixture's values and must succeed, so trust settings are not
// kept from the first check.
TEST_F(UpdateCheckTest, TrustAnchorsAreReadAtEveryCheck) {
  HttpsServer server;
  start(server, {{"/latest.json", json_route(manifest_text())}});
  {
    // The system's anchors do not know the throwaway CA.
    ScopedEnv file("SSL_CERT_FILE", nullptr);
    ScopedEnv dir("SSL_CERT_DIR", nullptr);
    UpdateResult<std::optional<UpdateOffer>> result = fetch({server.url("/latest.json")});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, UpdateErrorKind::HttpFailure);
  }
  // Back in the fixture's environment, pointing at the test CA.
  UpdateResult<std::optional<UpdateOffer>> result = fetch({server.url("/latest.json")});
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  EXPECT_TRUE(result->has_value());
}

// Every placeholder is replaced in both the path and the query, including a repeated one (arch
// appears twice in the query). Only the version needs escaping: its '+' becomes %2B.
TEST_F(UpdateCheckTest, FillsPlaceholdersInPathAndQueryWithTheVersionPercentEncoded) {
  HttpsServer server;
  start(server, json::object());
  const std::string endpoint =
      "https://127.0.0.1:" + std::to_string(server.port()) +
      "/{{target}}/{{arch}}/{{bundle_type}}/{{current_version}}/latest.json"
      "?arch={{arch}}&v={{current_version}}&t={{target}}&b={{bundle_type}}&again={{arch}}";
  // Installed "0.1.0-rc.1+build5" gives "0.1.0-rc.1%2Bbuild5", while '-' and '.' stay as they are.
  UpdateResult<std::optional<UpdateOffer>> result = fetch({endpoint}, "0.1.0-rc.1+build5");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, UpdateErrorKind::NoManifest);  // the default answer is 404
  std::vector<testing::LoggedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path,
            "/linux/x86_64/deb/0.1.0-rc.1%2Bbuild5/latest.json"
            "?arch=x86_64&v=0.1.0-rc.1%2Bbuild5&t=linux&b=deb&again=x86_64");
}

TEST_F(UpdateCheckTest, AddressThatStopsParsingAfterReplacementEndsTheCheck) {
  HttpsServer server;
  start(server, {{"/latest.json", json_route(manifest_text())}});
  // "999.0.0" as a host is an IPv4 address with a part above 255.
  UpdateResult<std::optional<UpdateOffer>> result =
      fetch({"https://{{current_version}}/latest.json", server.url("/latest.json")}, "999.0.0");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, UpdateErrorKind::InvalidAddress);
  EXPECT_TRUE(server.requests().empty());
}

// Upper-case and lower-case HTTPS_PROXY and ALL_PROXY are each enough on their own to route the
// check through the proxy.
TEST_F(UpdateCheckTest, UsesTheProxyFromTheEnvironmentInEitherCase) {
  HttpsServer server;
  start(server, {{"/latest.json", json_route(manifest_text())}});
  for (const char* variable : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY"}) {
    // A fresh proxy each time means tunnels() holds only this iteration's CONNECT requests.
    ConnectProxy proxy;
    ASSERT_TRUE(proxy.start());
    // The variable is restored at the end of each iteration, so exactly one proxy variable is set
    // per fetch.
    ScopedEnv set(variable, proxy.url().c_str());
    UpdateResult<std::optional<UpdateOffer>> result = fetch({server.url("/latest.json")});
    ASSERT_TRUE(result.ok()) << variable << ": " << result.error().to_string();
    EXPECT_TRUE(result->has_value()) << variable;
    // Exactly one tunnel, to the loopback address and port of the server.
    EXPECT_EQ(proxy.tunnels(),
              std::vector<std::string>{"127.0.0.1:" + std::to_string(server.port())})
        << variable;
  }
}

// nested(3) is "[[[]]]": depth opening brackets then as many closing ones, so nested(100000) is
// 200000 bytes.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Each case is a 200 answer that breaks a size or depth limit. Each one ends the check with
// HttpFailure, never asks the second endpoint and logs nothing at error level.
TEST_F(UpdateCheckTest, OversizedOrDeepManifestEndsTheCheckAtOnce) {
  json deep_key = json::parse(manifest_text());
  // The dumped manifest minus its leading '{' is appended after the deep "extra" member. The
  // result is a complete manifest whose only fault is one unknown key nested 100000 levels deep.
  const std::string unknown_key = "{\"extra\":" + nested(100000) + "," +
                                  deep_key.dump().substr(1);
  json endless = route(200, std::string(65536, ' '), "endless");
  const std::string too_large = "the release manifest is too large: response body for url (";
  struct Case {
    const char* name;
    json route;
    std::string start;  // of the message, after the address
    std::string end;
  };
  // 2 << 20 is 2097152 padding bytes, so the announced length is above 1048576 and the body is
  // refused from Content-Length. The endless body is cut off at the limit instead. Depth is
  // limited to 64 even inside an unknown key, so the limit covers the whole document and not only
  // the fields that are read.
  const Case kCases[] = {
      {"2 MiB manifest", route(200, manifest_text() + std::string(2 << 20, ' ')), too_large,
       " bytes (Content-Length), above the limit of 1048576 bytes"},
      {"endless body", endless, too_large, ") was cut off at the limit of 1048576 bytes"},
      {"200 KB of nesting", route(200, nested(100000)), "error decoding response body for url (",
       "): the release manifest is nested deeper than 64 levels"},
      {"nested value in an unknown key", route(200, unknown_key),
       "error decoding response body for url (",
       "): the release manifest is nested deeper than 64 levels"},
  };
  for (const Case& c : kCases) {
    HttpsServer server;
    start(server, {{"/bad", c.route}, {"/latest.json", json_route(manifest_text())}});
    LogCapture capture;
    UpdateResult<std::optional<UpdateOffer>> result =
        fetch({server.url("/bad"), server.url("/latest.json")});
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error().kind, UpdateErrorKind::HttpFailure) << c.name;
    const std::string& message = result.error().message;
    // The message starts with the fixed prefix followed directly by the endpoint address.
    EXPECT_TRUE(message.starts_with(c.start + server.url("/bad"))) << c.name << ": " << message;
    EXPECT_TRUE(message.ends_with(c.end)) << c.name << ": " << message;
    EXPECT_EQ(server.requests().size(), 1u) << c.name;
    EXPECT_TRUE(capture.messages(log::Level::Error, kTarget).empty()) << c.name;
  }
}

// 600 KiB of notes (614400 bytes) stays below the 1048576-byte body limit, so the manifest is
// accepted in full. Only the debug renderings are shortened.
TEST_F(UpdateCheckTest, DebugRenderingsAreBoundedAndTheOfferKeepsTheDocument) {
  json manifest = json::parse(manifest_text());
  manifest["notes"] = std::string(600 * 1024, 'n');
  // With indent 2 the text begins "{\n  \"notes\"". The keys come out sorted, and "notes" sorts
  // before "platforms" and "version".
  const std::string text = manifest.dump(2);  // with line breaks
  HttpsServer server;
  start(server, {{"/latest.json", json_route(text)}});
  LogCapture capture;
  UpdateResult<std::optional<UpdateOffer>> result = fetch({server.url("/latest.json")});
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  ASSERT_TRUE(result->has_value());
  // The offer keeps the exact text received, indentation and line breaks included, not a
  // re-serialised copy.
  EXPECT_EQ((*result)->raw_manifest, text);
  // The limit plus the byte length of the ellipsis, which is 3 bytes in UTF-8.
  const std::size_t bound = kMaxDebugRenderingBytes + std::string_view("…").size();
  std::vector<std::string> debug = capture.messages(log::Level::Debug, kTarget);
  ASSERT_GE(debug.size(), 3u);
  const std::string response = "update response: ";
  // Three spaces after '{' show the line break was turned into a space and the two indent spaces
  // kept.
  EXPECT_TRUE(debug[1].starts_with(response + "{   \"notes\"")) << debug[1].substr(0, 100);
  EXPECT_LE(debug[1].size(), response.size() + bound);
  EXPECT_EQ(debug[1].find('\n'), std::string::npos);
  const std::string parsed = "parsed release response ";
  EXPECT_TRUE(debug[2].starts_with(parsed)) << debug[2].substr(0, 100);
  EXPECT_LE(debug[2].size(), parsed.size() + bound);
}

// The redirect target would serve a manifest, but following it is refused, so only the first
// request reaches the server. The refusal is logged like any transport failure.
TEST_F(UpdateCheckTest, RedirectToPlainHttpIsATransportFailure) {
  HttpsServer server;
  start(server, {{"/latest.json",
                  {{"status", 302}, {"headers", {{"Location", "http://127.0.0.1:{port}/x"}}}}},
                 {"/x", json_route(manifest_text())}});
  LogCapture capture;
  UpdateResult<std::optional<UpdateOffer>> result = fetch({server.url("/latest.json")});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, UpdateErrorKind::HttpFailure);
  EXPECT_NE(result.error().message.find("redirect to a non-https address refused"),
            std::string::npos)
      << result.error().message;
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(capture.messages(log::Level::Error, kTarget),
            std::vector<std::string>{"failed to check for updates: " + result.error().message});
}

// Systems of the Red Hat family keep their bundle elsewhere: there is no
// /etc/ssl/certs/ca-certificates.crt, and the hashed directory carries the
// trust. The layout is made in a mount namespace of a child process.
TEST_F(UpdateCheckTest, CheckSucceedsWithOnlyAHashedDirectoryAndNoBundleFile) {
  // The directory holds only the test CA under a file name of its own choosing.
  testing::TempDir hashed;
  std::filesystem::copy_file(pki_->ca_file(), hashed.path() / "test-ca.pem");
  // openssl rehash adds the hash-named links that directory lookup uses, so the CA can be found
  // without any bundle file.
  ASSERT_EQ(testing::run_program({"openssl", "rehash", hashed.path().string()}), 0);
  HttpsServer server;
  start(server, {{"/latest.json", json_route(manifest_text())}});
  const std::string endpoint = server.url("/latest.json");

  // The mount namespace is changed only in the child, so the test process keeps its own view of
  // /etc/ssl/certs.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Not permitted here (no root, no user namespaces): the test is skipped.
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount(hashed.path().c_str(), "/etc/ssl/certs", nullptr, MS_BIND, nullptr) != 0) {
      // Exit code 77 tells the parent to skip instead of failing.
      _exit(77);
    }
    // With both variables unset, only the default locations are consulted.
    unsetenv("SSL_CERT_FILE");
    unsetenv("SSL_CERT_DIR");
    // Exit code 3 means the bind mount did not hide the bundle file, so the layout is not the one
    // under test.
    if (access("/etc/ssl/certs/ca-certificates.crt", F_OK) == 0) _exit(3);
    UpdateResult<std::optional<UpdateOffer>> result = fetch({endpoint});
    if (!result.ok()) {
      std::fprintf(stderr, "check failed: %s\n", result.error().message.c_str());
      _exit(1);
    }
    // _exit leaves the child without running destructors or the test framework's exit handlers,
    // which belong to the parent.
    _exit(result->has_value() ? 0 : 2);
  }
  int status = 0;
  // The parent waits for the child before reading the server's request log.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace for the layout";
  // The one request comes from the child's fetch and is counted by the parent's server object.
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the check failed; 2: no offer; 3: bundle present";
  EXPECT_EQ(server.requests().size(), 1u);
}

// Both loopback names are listed, so the bypass holds whichever name the server address uses.
TEST_F(UpdateCheckTest, NoProxyListBypassesTheProxy) {
  HttpsServer server;
  start(server, {{"/latest.json", json_route(manifest_text())}});
  ConnectProxy proxy;
  ASSERT_TRUE(proxy.start());
  ScopedEnv set("HTTPS_PROXY", proxy.url().c_str());
  ScopedEnv bypass("NO_PROXY", "localhost,127.0.0.1");
  UpdateResult<std::optional<UpdateOffer>> result = fetch({server.url("/latest.json")});
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  // No CONNECT was made, yet the request arrived directly at the server.
  EXPECT_TRUE(proxy.tunnels().empty());
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace orvane
