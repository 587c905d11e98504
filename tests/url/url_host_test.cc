// SPDX-License-Identifier: MIT
// Hosts through the whole parser, as the web-platform-tests host data runs
// them: every input is parsed as "https://{input}/x" and compared by host.
#include <cstdio>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unicode/uchar.h>

#include "url/url.h"
#include "url/url_test_data.h"

namespace orvane {
namespace {

using testing::load_url_test_data;
using testing::quoted;

// Runs one host case; returns "" when it passes, else what went wrong.
// `expected` is the host, or null when parsing must fail.
std::string run_host_case(const std::string& input, const nlohmann::json& expected) {
  const auto parsed = parse_url("https://" + input + "/x");
  if (expected.is_null()) {
    return parsed.ok() ? "parses with host " + quoted(std::string(parsed->host())) +
                             " but must fail"
                       : "";
  }
  if (!parsed.ok()) return "fails: " + parsed.error();
  const std::string want = expected.get<std::string>();
  if (parsed->host() != want) {
    return "host is " + quoted(std::string(parsed->host())) + ", expected " + quoted(want);
  }
  return "";
}

// Code points that the ICU of Debian 12 (ICU 72, Unicode 15.0) does not
// know, with the Unicode version that added them. Where the linked ICU is
// older than that version, a case with one of them in its input that expects
// a host must be refused as a disallowed code point instead; cases that
// expect a failure, and every case with a newer ICU, run as all others do.
struct NewerCodePoint {
  char32_t code_point;
  const char* utf8;
  const char* name;
  int unicode_major;
  int unicode_minor;
};

constexpr NewerCodePoint kNewerCodePoints[] = {
    {0x32931, "\xF0\xB2\xA4\xB1", "CJK unified ideograph (Extension J)", 17, 0},
    {0x32B9A, "\xF0\xB2\xAE\x9A", "CJK unified ideograph (Extension J)", 17, 0},
};

// The listed code point in `input` that the linked ICU is too old for, if any.
const NewerCodePoint* unknown_to_icu(const std::string& input) {
  UVersionInfo version;
  u_getUnicodeVersion(version);
  for (const NewerCodePoint& newer : kNewerCodePoints) {
    const bool icu_older = version[0] < newer.unicode_major ||
                           (version[0] == newer.unicode_major && version[1] < newer.unicode_minor);
    if (icu_older && input.find(newer.utf8) != std::string::npos) return &newer;
  }
  return nullptr;
}

struct HostRun {
  int total = 0;
  int passed = 0;
  int exceptions = 0;
};

HostRun run_host_file(const std::string& name) {
  HostRun run;
  for (const nlohmann::json& item : load_url_test_data(name)) {
    if (!item.is_object()) continue;  // comments
    const std::string input = item.at("input").get<std::string>();
    if (input.empty()) continue;  // "https:///x" tests something else
    ++run.total;
    const NewerCodePoint* newer = unknown_to_icu(input);
    if (newer && !item.at("output").is_null()) {
      ++run.exceptions;
      const auto parsed = parse_url("https://" + input + "/x");
      EXPECT_FALSE(parsed.ok()) << name << ": input " << quoted(input) << " parses";
      if (!parsed.ok()) {
        EXPECT_EQ(parsed.error(), "invalid international domain name (disallowed code point)")
            << name << ": input " << quoted(input);
      }
      std::printf("  known exception: %s (U+%X, %s, Unicode %d.%d)\n", quoted(input).c_str(),
                  static_cast<unsigned>(newer->code_point), newer->name, newer->unicode_major,
                  newer->unicode_minor);
      continue;
    }
    const std::string problem = run_host_case(input, item.at("output"));
    if (problem.empty()) {
      ++run.passed;
    } else {
      ADD_FAILURE() << name << ": input " << quoted(input) << ": " << problem;
    }
  }
  std::printf("%s: %d of %d cases pass, %d known exceptions\n", name.c_str(), run.passed,
              run.total, run.exceptions);
  return run;
}

TEST(UrlHostTest, EveryToAsciiCasePasses) {
  const HostRun run = run_host_file("toascii.json");
  EXPECT_EQ(run.total, 87) << "the data file changed";
  EXPECT_EQ(run.exceptions, 0);
}

TEST(UrlHostTest, EveryIdnaTestV2CasePasses) {
  const HostRun run = run_host_file("IdnaTestV2.json");
  EXPECT_EQ(run.total, 2670) << "the data file changed";
  EXPECT_LE(run.exceptions, 3);
}

}  // namespace
}  // namespace orvane
