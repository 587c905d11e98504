// SPDX-License-Identifier: MIT
#include "url/url.h"

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "url/url_test_data.h"

namespace orvane {
namespace {

using testing::load_url_test_data;
using testing::quoted;

const char* const kGetters[] = {"href",     "origin",   "protocol", "username", "password",
                                "host",     "hostname", "port",     "pathname", "search",
                                "hash"};

// The origin as the URL API's getter shows it: scheme, host and port for
// the special schemes other than file, the origin of the URL in the path
// for blob URLs of http(s), and "null" (an opaque origin) for the rest.
std::string serialized_origin(const Url& url) {
  const std::string_view scheme = url.scheme();
  if (scheme == "blob") {
    auto inner = parse_url(url.path());
    if (inner.ok() && (inner->scheme() == "http" || inner->scheme() == "https")) {
      return serialized_origin(inner.value());
    }
    return "null";
  }
  if (!url.is_special() || scheme == "file") return "null";
  std::string out = std::string(scheme) + "://" + std::string(url.host());
  if (url.port()) out += ":" + std::to_string(*url.port());
  return out;
}

// The components as the URL API's getters show them.
std::map<std::string, std::string> getters(const Url& url) {
  std::map<std::string, std::string> out;
  out["href"] = url.href();
  out["origin"] = serialized_origin(url);
  out["protocol"] = std::string(url.scheme()) + ":";
  out["username"] = url.username();
  out["password"] = url.password();
  out["hostname"] = url.host();
  out["port"] = url.port() ? std::to_string(*url.port()) : "";
  out["host"] = out["hostname"] + (url.port() ? ":" + out["port"] : "");
  out["pathname"] = url.path();
  const auto query = url.query();
  out["search"] = query && !query->empty() ? "?" + std::string(*query) : "";
  const auto fragment = url.fragment();
  out["hash"] = fragment && !fragment->empty() ? "#" + std::string(*fragment) : "";
  return out;
}

struct ConformanceCase {
  std::string input;
  std::optional<std::string> base;
  nlohmann::json expected;
};

// Every test object of urltestdata-2026.json; bare strings are comments.
// "relativeTo" only tells harnesses that always parse against a document's
// base to skip a case, and "searchParams" belongs to URLSearchParams, which
// this library does not have.
std::vector<ConformanceCase> load_cases() {
  std::vector<ConformanceCase> cases;
  for (const nlohmann::json& item : load_url_test_data("urltestdata-2026.json")) {
    if (!item.is_object()) continue;
    ConformanceCase c;
    c.input = item.at("input").get<std::string>();
    if (!item.at("base").is_null()) c.base = item.at("base").get<std::string>();
    c.expected = item;
    cases.push_back(std::move(c));
  }
  return cases;
}

// Runs one case; returns "" when it passes, else what went wrong.
std::string run_case(const ConformanceCase& c) {
  const bool expect_failure = c.expected.value("failure", false);
  std::optional<Result<Url, std::string>> parsed;
  if (c.base) {
    auto base = parse_url(*c.base);
    // A failure case may have a base that fails too: the URL API refuses
    // the base first, which is still a failure.
    if (!base) return expect_failure ? "" : "base does not parse: " + base.error();
    parsed.emplace(parse_url(c.input, base.value()));
  } else {
    parsed.emplace(parse_url(c.input));
  }
  if (expect_failure) {
    return parsed->ok() ? "parses as " + parsed->value().href() + " but must fail" : "";
  }
  if (!parsed->ok()) return "fails: " + parsed->error();
  const auto actual = getters(parsed->value());
  std::string problems;
  for (const char* getter : kGetters) {
    if (!c.expected.contains(getter)) continue;  // "origin" is given for some cases only
    const std::string expected = c.expected.at(getter).get<std::string>();
    if (actual.at(getter) != expected) {
      problems += std::string(getter) + " is " + quoted(actual.at(getter)) + ", expected " +
                  quoted(expected) + "; ";
    }
  }
  return problems;
}

class UrlConformanceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { cases_ = new std::vector<ConformanceCase>(load_cases()); }
  static void TearDownTestSuite() {
    delete cases_;
    cases_ = nullptr;
  }
  static std::vector<ConformanceCase>* cases_;
};

std::vector<ConformanceCase>* UrlConformanceTest::cases_ = nullptr;

TEST_F(UrlConformanceTest, EveryCasePasses) {
  int passed = 0;
  for (const ConformanceCase& c : *cases_) {
    const std::string problem = run_case(c);
    if (problem.empty()) {
      ++passed;
      continue;
    }
    ADD_FAILURE() << "input " << quoted(c.input) << (c.base ? " with base " + quoted(*c.base) : "")
                  << ": " << problem;
  }
  std::printf("urltestdata-2026.json: %d of %zu cases pass\n", passed, cases_->size());
  EXPECT_EQ(cases_->size(), 891u) << "the data file changed";
}

// A serialization reads back as itself, alone and against the case's base:
// the property the manifest and endpoint code rely on when they hand an
// href on.
TEST_F(UrlConformanceTest, SerializationIsStable) {
  for (const ConformanceCase& c : *cases_) {
    std::optional<Url> base;
    if (c.base) {
      auto parsed_base = parse_url(*c.base);
      if (!parsed_base) continue;
      base = std::move(parsed_base).value();
    }
    auto parsed = base ? parse_url(c.input, *base) : parse_url(c.input);
    if (!parsed) continue;
    auto again = parse_url(parsed->href());
    ASSERT_TRUE(again.ok()) << parsed->href() << ": " << again.error();
    EXPECT_EQ(again->href(), parsed->href()) << "input: " << quoted(c.input);
  }
}

TEST(UrlTest, EndpointPlaceholdersSurviveSerialization) {
  // Braces are percent-encoded in the path but stay as they are in the
  // query, which the placeholder replacement of endpoint addresses relies on.
  struct Case {
    const char* input;
    const char* href;
  };
  static const Case kCases[] = {
      {"https://releases.example/{{target}}/{{arch}}/{{current_version}}?v={{current_version}}",
       "https://releases.example/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D/"
       "%7B%7Bcurrent_version%7D%7D?v={{current_version}}"},
      {"HTTPS://Releases.Example:443/latest.json", "https://releases.example/latest.json"},
      {"https://releases.example:8443/a/../b/./c", "https://releases.example:8443/b/c"},
      {"https://user:pa ss@releases.example/", "https://user:pa%20ss@releases.example/"},
      {"https://[::1]:1234/x", "https://[::1]:1234/x"},
      {"https://127.1/", "https://127.0.0.1/"},
      // Hosts: UTS #46 without transitional processing, the ASCII fast path.
      {"https://\xE1\xBA\x9E.com/", "https://xn--zca.com/"},
      {"https://B\xC3\xBC" "cher.Example/", "https://xn--bcher-kva.example/"},
      {"https://xn--/", "https://xn--/"},
      {"https://-x-.Example/", "https://-x-.example/"},
      {"non-special:opaque  ?hi", "non-special:opaque %20?hi"},
  };
  for (const Case& c : kCases) {
    auto parsed = parse_url(c.input);
    ASSERT_TRUE(parsed.ok()) << c.input << ": " << parsed.error();
    EXPECT_EQ(parsed->href(), c.href) << c.input;
  }
}

TEST(UrlTest, FailuresAreDescribed) {
  struct Case {
    const char* input;
    const char* error;
  };
  static const Case kCases[] = {
      {"", "relative URL without a base"},
      {"/latest.json", "relative URL without a base"},
      {"https://", "missing host"},
      {"https://example.com:65536/", "port number out of range"},
      {"https://example.com:8a/", "invalid character 'a' in port"},
      {"https://user@/", "credentials without a host"},
      {"https://[::1/", "invalid IPv6 address (missing ']')"},
      {"https://1.2.3.256/", "invalid IPv4 address (last part too large)"},
      {"https://exa mple.com/", "forbidden domain code point byte 0x20 in host"},
      {"sc://a<b/", "forbidden host code point '<' in host"},
      // International names: the Bidi rule over the whole name, joiners
      // only where their context allows, Punycode that decodes.
      {"http://a\u3002xn--1ugau/", "invalid international domain name (misplaced zero-width joiner)"},
      {"http://\xD7\x90\xE2\x98\x95/", "invalid international domain name (breaks the Bidi rule)"},
      {"https://xn--a.\xC3\x9F/", "invalid international domain name (invalid xn-- label)"},
      {"https://\xC2\xAD/", "empty host after IDNA processing"},
      {"https://\xEF\xBC\x9C.com/", "forbidden domain code point '<' in host"},
  };
  for (const Case& c : kCases) {
    auto parsed = parse_url(c.input);
    ASSERT_FALSE(parsed.ok()) << c.input << " parses as " << parsed->href();
    EXPECT_EQ(parsed.error(), c.error) << c.input;
  }
}

TEST(UrlTest, IllFormedUtf8IsReadAsReplacementCharacters) {
  auto parsed = parse_url("https://example.com/\xC3(\xF0\x9F\x92?\xFF#\xE2\x82");
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(parsed->href(), "https://example.com/%EF%BF%BD(%EF%BF%BD?%EF%BF%BD#%EF%BF%BD");
}

}  // namespace
}  // namespace orvane
