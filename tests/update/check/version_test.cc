// SPDX-License-Identifier: MIT
#include "update/check/version.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvane {
namespace {

// A parse failure is reported with its message and yields a default Version, so the test keeps
// running.
Version must_parse(std::string_view text) {
  auto parsed = parse_version(text);
  EXPECT_TRUE(parsed.ok()) << text << ": " << (parsed.ok() ? "" : parsed.error());
  return parsed.ok() ? parsed.value() : Version{};
}

TEST(VersionTest, ParsesAllParts) {
  // The major part is the largest 64-bit value. "--" is a valid pre-release identifier, and build
  // identifiers such as "001" keep their leading zeros.
  const Version v = must_parse("18446744073709551615.0.7-alpha.0.x-y-z.--+001.Build-5.0");
  EXPECT_EQ(v.major, 18446744073709551615ull);
  EXPECT_EQ(v.minor, 0u);
  EXPECT_EQ(v.patch, 7u);
  EXPECT_EQ(v.pre_release, (std::vector<std::string>{"alpha", "0", "x-y-z", "--"}));
  EXPECT_EQ(v.build, (std::vector<std::string>{"001", "Build-5", "0"}));
}

TEST(VersionTest, CanonicalTextRoundTrips) {
  static const char* const kTexts[] = {
      "0.0.0",
      "1.2.3",
      "0.1.0-beta",
      "1.0.0-alpha.1",
      "1.0.0+20130313144700",
      "1.0.0-beta+exp.sha.5114f85",
      "1.0.0+0.build.1-rc.10000aaa-kk-0.1",
      "1.0.0-0A.is.legal",
      "2.0.0-rc.1+build.123",
      "0.1.0+001",
  };
  // version_text must give back exactly the parsed text, so build identifiers such as "001" and
  // "0.build.1" survive unchanged.
  for (const char* text : kTexts) { EXPECT_EQ(version_text(must_parse(text)), text) << text; }
}

TEST(VersionTest, RefusesTextOutsideTheGrammar) {
  struct Case {
    const char* input;
    const char* error;
  };
  static const Case kCases[] = {
      {"", "empty string, expected a semver version"},
      {"1", "unexpected end of input while parsing major version number"},
      {"1.2", "unexpected end of input while parsing minor version number"},
      {"1.2.", "unexpected end of input while parsing patch version number"},
      {"v1.2.3", "unexpected character 'v' at position 1 while parsing major version number"},
      {"V1.2.3", "unexpected character 'V' at position 1 while parsing major version number"},
      {" 1.2.3", "unexpected character ' ' at position 1 while parsing major version number"},
      {"1.2.3 ", "unexpected character ' ' at position 6 while parsing patch version number"},
      {"1.2.3.4", "unexpected character '.' at position 6 while parsing patch version number"},
      {"01.2.3", "invalid leading zero in major version number"},
      {"1.02.3", "invalid leading zero in minor version number"},
      {"1.2.00", "invalid leading zero in patch version number"},
      {"18446744073709551616.0.0", "value of major version number exceeds the 64-bit range"},
      {"0.0.99999999999999999999", "value of patch version number exceeds the 64-bit range"},
      {"1.2.3-", "empty identifier in pre-release version"},
      {"1.2.3-a..b", "empty identifier in pre-release version"},
      {"1.2.3-a.", "empty identifier in pre-release version"},
      {"1.2.3-+b", "empty identifier in pre-release version"},
      {"1.2.3-01", "invalid leading zero in numeric pre-release identifier '01'"},
      {"1.2.3-a.00", "invalid leading zero in numeric pre-release identifier '00'"},
      {"1.2.3-a_b", "unexpected character '_' at position 8 while parsing pre-release version"},
      {"1.2.3+", "empty identifier in build metadata"},
      {"1.2.3+a+b", "unexpected character '+' at position 8 while parsing build metadata"},
      {"1.2.3+a.", "empty identifier in build metadata"},
      {"1.2.3+\xC3\xA9",
       "unexpected character byte 0xC3 at position 7 while parsing build metadata"},
      {"1.-2.3", "unexpected character '-' at position 3 while parsing minor version number"},
      {"1.2.3-beta!", "unexpected character '!' at position 11 while parsing pre-release version"},
  };
  for (const Case& c : kCases) {
    auto parsed = parse_version(c.input);
    ASSERT_FALSE(parsed.ok()) << c.input;
    EXPECT_EQ(parsed.error(), c.error) << c.input;
  }
  // An embedded NUL is a character like any other, not the end of the text.
  auto with_nul = parse_version(std::string_view("1.2.3+a\0", 8));
  ASSERT_FALSE(with_nul.ok());
  EXPECT_EQ(with_nul.error(),
            "unexpected character byte 0x00 at position 8 while parsing build metadata");
}

// "00" and "007" in build metadata are accepted, unlike in pre-release. "0a" and "00-" count as
// alphanumeric, so the leading-zero rule does not apply to them.
TEST(VersionTest, AcceptsNumericBuildIdentifiersWithLeadingZeros) {
  EXPECT_EQ(must_parse("1.0.0+00.007").build, (std::vector<std::string>{"00", "007"}));
  // Alphanumeric pre-release identifiers may start with zero.
  EXPECT_EQ(must_parse("1.0.0-0a.00-").pre_release, (std::vector<std::string>{"0a", "00-"}));
}

// Compared with installed 0.1.0: "0.1.0+1" counts as newer because build metadata breaks the tie.
// "0.1.0-beta" is older because of its pre-release part. "0.1.0-rc.1+5" stays older, because its
// build part cannot lift a pre-release above the release.
TEST(VersionTest, NewerThanInstalledFollowsTheUpdateRule) {
  const Version installed = must_parse("0.1.0");
  struct Case {
    const char* offered;
    bool newer;
  };
  static const Case kCases[] = {
      {"0.1.1", true},       {"0.2.0-beta.1", true},  {"0.1.0", false},
      {"0.1.0-beta", false}, {"0.1.0+1", true},       {"0.0.9", false},
      {"1.0.0-alpha", true}, {"0.1.0-rc.1+5", false}, {"0.0.99999+zzz", false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(is_newer(must_parse(c.offered), installed), c.newer) << c.offered;
  }
}

// Each list is strictly increasing; every pair in it is checked both ways.
void expect_strictly_increasing(const std::vector<const char*>& chain) {
  for (std::size_t i = 0; i < chain.size(); ++i) {
    for (std::size_t j = 0; j < chain.size(); ++j) {
      // The expected ordering is taken from the list positions, so each pair is checked in both
      // directions and against itself.
      const auto expected = i <=> j;
      EXPECT_EQ(compare_versions(must_parse(chain[i]), must_parse(chain[j])), expected)
          << chain[i] << " vs " << chain[j];
    }
  }
}

// In the last chain, a 23-digit numeric identifier ranks above 10 and still below "--". Numeric
// pre-release identifiers are therefore accepted and ranked as numbers past the 64-bit range that
// caps major, minor and patch.
TEST(VersionTest, PrecedenceFollowsSemVer) {
  expect_strictly_increasing({"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                              "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0"});
  expect_strictly_increasing({"1.0.0", "2.0.0", "2.1.0", "2.1.1"});
  // Numbers compare by value, not as text.
  expect_strictly_increasing({"1.9.0", "1.10.0", "9.0.0", "10.0.0", "18446744073709551615.0.0"});
  // Numeric identifiers sort below alphanumeric ones; ASCII order otherwise
  // (upper case before lower case, '-' before digits).
  expect_strictly_increasing({"1.0.0-2", "1.0.0-10", "1.0.0-99999999999999999999999", "1.0.0--",
                              "1.0.0-0a", "1.0.0-A", "1.0.0-Z", "1.0.0-a"});
}

// Build metadata decides only between versions that are equal in every other part.
// "1.0.0-alpha+zzz" stays below "1.0.0-beta".
TEST(VersionTest, BuildPartBreaksTiesOnly) {
  // Build metadata never outweighs precedence.
  expect_strictly_increasing({"1.0.0-alpha+zzz", "1.0.0-beta", "1.0.0+1", "1.0.1"});
  // A numeric build identifier compares first by value and then by count of leading zeros, so 0 <
  // 00 < 1 < 01 < 001. Any numeric identifier ranks below an alphanumeric one.
  expect_strictly_increasing({
      "1.0.0",  // no build part ranks lowest
      "1.0.0+0",
      "1.0.0+00",  // equal value: more leading zeros ranks higher
      "1.0.0+1",
      "1.0.0+01",
      "1.0.0+001",
      "1.0.0+2",
      "1.0.0+10",  // by value, not as text
      "1.0.0+010",
      "1.0.0+-",  // numeric below alphanumeric
      "1.0.0+B",
      "1.0.0+a",
      "1.0.0+a.1",  // a longer list ranks above its equal prefix
      "1.0.0+a.1.0",
      "1.0.0+a.b",
      "1.0.0+b",
  });
}

TEST(VersionTest, EqualOnlyWhenIdentical) {
  // Even "1.0.0+build.007", with leading zeros in its build part, compares equal only to the same
  // text.
  static const char* const kTexts[] = {"1.0.0", "1.0.0-rc.1", "1.0.0+build.007"};
  for (const char* text : kTexts) {
    EXPECT_EQ(compare_versions(must_parse(text), must_parse(text)), std::strong_ordering::equal)
        << text;
  }
}

}  // namespace
}  // namespace orvane
