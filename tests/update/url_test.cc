// SPDX-License-Identifier: MIT
#include "update/url.h"

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace orvane {
namespace {

// Cases with a base that pass today; the count may only go up.
constexpr int kMinimumPassingWithBase = 328;

const char* const kGetters[] = {"href",     "protocol", "username", "password", "host",
                                "hostname", "port",     "pathname", "search",   "hash"};

// The components as the URL API's getters show them.
std::map<std::string, std::string> getters(const Url& url) {
  std::map<std::string, std::string> out;
  out["href"] = url.href();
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

std::vector<ConformanceCase> load_cases() {
  const std::string path = std::string(ORVANE_SOURCE_DIR) + "/tests/data/urltestdata.json";
  std::ifstream file(path, std::ios::binary);
  EXPECT_TRUE(file) << "cannot open " << path;
  std::stringstream text;
  text << file.rdbuf();
  const nlohmann::json all = nlohmann::json::parse(text.str());
  std::vector<ConformanceCase> cases;
  for (const nlohmann::json& item : all) {
    if (!item.is_object()) continue;  // section comments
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
    if (!base) { return expect_failure ? "" : "base does not parse: " + base.error(); }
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
    const std::string expected = c.expected.at(getter).get<std::string>();
    if (actual.at(getter) != expected) {
      problems += std::string(getter) + " is \"" + actual.at(getter) + "\", expected \"" +
                  expected + "\"; ";
    }
  }
  return problems;
}

class UrlConformanceTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { cases_ = new std::vector<ConformanceCase>(load_cases()); }
  static void TearDownTestSuite() {
    delete cases_;
    cases_ = nullptr;
  }
  static std::vector<ConformanceCase>* cases_;
};

std::vector<ConformanceCase>* UrlConformanceTest::cases_ = nullptr;

TEST_F(UrlConformanceTest, EveryCaseWithoutBasePasses) {
  int count = 0;
  for (const ConformanceCase& c : *cases_) {
    if (c.base) continue;
    ++count;
    EXPECT_EQ(run_case(c), "") << "input: " << nlohmann::json(c.input).dump();
  }
  EXPECT_GT(count, 500);
}

TEST_F(UrlConformanceTest, CasesWithBaseKeepTheirPassRate) {
  int total = 0;
  int passed = 0;
  for (const ConformanceCase& c : *cases_) {
    if (!c.base) continue;
    ++total;
    const std::string problem = run_case(c);
    if (problem.empty()) {
      ++passed;
    } else {
      std::printf("  with base %s: input %s: %s\n", nlohmann::json(*c.base).dump().c_str(),
                  nlohmann::json(c.input).dump().c_str(), problem.c_str());
    }
  }
  std::printf("URL conformance cases with a base: %d of %d pass\n", passed, total);
  EXPECT_GE(passed, kMinimumPassingWithBase);
}

// A serialization reads back as itself: the property the manifest and
// endpoint code rely on when they hand an href on.
TEST_F(UrlConformanceTest, SerializationIsStable) {
  for (const ConformanceCase& c : *cases_) {
    if (c.base) continue;
    auto parsed = parse_url(c.input);
    if (!parsed) continue;
    auto again = parse_url(parsed->href());
    ASSERT_TRUE(again.ok()) << parsed->href() << ": " << again.error();
    EXPECT_EQ(again->href(), parsed->href()) << "input: " << nlohmann::json(c.input).dump();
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
