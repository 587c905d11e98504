// SPDX-License-Identifier: MIT
#include "update/signature/minisign_base64.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sodium.h>

namespace orvane {
namespace {

std::string as_string(const std::vector<unsigned char>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// How the strict decoder answers each kind of damage. The error it names:
//   stray last character when the length leaves one symbol over
//       -> that character, even if an earlier one is also foreign
//   first foreign character, or "=" outside the last two places of the
//   final group, or "=" followed by a symbol -> that character (for "=",
//       the first "=" of the run)
//   one lone symbol in the final group (length % 4 == 1) -> "Invalid input length: {length}"
//   2 or 3 symbols not completed by padding -> "Invalid padding"
//   unused bits of the last symbol set -> "Invalid last symbol"
struct StrictCase {
  std::string_view input;
  bool ok;
  std::string_view expected;  // decoded bytes, or the error text
};

constexpr StrictCase kStrictCases[] = {
    {"", true, ""},
    {"TWFu", true, "Man"},
    {"TWE=", true, "Ma"},
    {"TQ==", true, "M"},
    {"TWFuTQ==", true, "ManM"},
    {"////", true, "\xff\xff\xff"},
    {"+/+/", true, "\xfb\xff\xbf"},
    // Foreign characters, line breaks and blanks included.
    {"TWFu\nTQ==", false, "Invalid symbol 10, offset 4."},
    {"TWFu\n", false, "Invalid symbol 10, offset 4."},
    {"TWFuTWFu\r\n", false, "Invalid symbol 13, offset 8."},
    {"TW\nuTWFu\r", false, "Invalid symbol 13, offset 8."},
    {"TWFu TWFu", false, "Invalid symbol 32, offset 4."},
    {" TWFu", false, "Invalid symbol 32, offset 0."},
    {"TWFu-_==", false, "Invalid symbol 45, offset 4."},
    {"TWFu\xc3\xa9==", false, "Invalid symbol 195, offset 4."},
    {std::string_view("TW\0u", 4), false, "Invalid symbol 0, offset 2."},
    // Misplaced padding.
    {"TWE=TWFu", false, "Invalid symbol 61, offset 3."},
    {"TWE=T", false, "Invalid symbol 61, offset 3."},
    {"TQ===", false, "Invalid symbol 61, offset 2."},
    {"TWFu=", false, "Invalid symbol 61, offset 4."},
    {"TWFu==", false, "Invalid symbol 61, offset 4."},
    {"T===", false, "Invalid symbol 61, offset 1."},
    {"====", false, "Invalid symbol 61, offset 0."},
    {"TQ=A", false, "Invalid symbol 61, offset 2."},
    // Lengths no padding can complete.
    {"T", false, "Invalid input length: 1"},
    {"TWFuT", false, "Invalid input length: 5"},
    {"TWFuTWFuT", false, "Invalid input length: 9"},
    // Missing or short padding.
    {"TQ", false, "Invalid padding"},
    {"TWE", false, "Invalid padding"},
    {"TWFuTQ", false, "Invalid padding"},
    {"TWFuTQ=", false, "Invalid padding"},
    // Data bits left in the last symbol.
    {"TR==", false, "Invalid last symbol 82, offset 1."},
    {"TWF=", false, "Invalid last symbol 70, offset 2."},
    {"TWFuTWF=", false, "Invalid last symbol 70, offset 6."},
};

TEST(MinisignBase64Test, StrictDecoderAcceptsOnlyCanonicalTextAndNamesTheFault) {
  for (const auto& c : kStrictCases) {
    const auto result = decode_base64_strict(c.input);
    if (c.ok) {
      ASSERT_TRUE(result.ok()) << "input: \"" << c.input << "\" error: " << result.error();
      EXPECT_EQ(as_string(*result), c.expected) << "input: \"" << c.input << "\"";
    } else {
      ASSERT_FALSE(result.ok()) << "input: \"" << c.input << "\"";
      EXPECT_EQ(result.error(), c.expected) << "input: \"" << c.input << "\"";
    }
  }
}

TEST(MinisignBase64Test, StrictDecoderReversesStandardEncodingOfEveryLength) {
  ASSERT_GE(sodium_init(), 0);
  std::vector<unsigned char> bytes;
  for (int length = 0; length <= 70; ++length) {
    std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);  // terminating NUL
    const auto decoded = decode_base64_strict(text);
    ASSERT_TRUE(decoded.ok()) << "input: \"" << text << "\" error: " << decoded.error();
    EXPECT_EQ(*decoded, bytes) << "input: \"" << text << "\"";
    bytes.push_back(static_cast<unsigned char>(length * 37 + 11));
  }
}

struct LineCase {
  std::string_view line;
  std::optional<std::string_view> expected;
};

const LineCase kLineCases[] = {
    {"", ""},
    {"TWFu", "Man"},
    {"TWE=", "Ma"},
    {"TQ==", "M"},
    {"TWFuTQ==", "ManM"},
    // Without padding the symbol count must be a multiple of 4.
    {"TQ", std::nullopt},
    {"TWE", std::nullopt},
    {"TWFuT", std::nullopt},
    // Only the required padding, and nothing after it.
    {"TQ=", std::nullopt},
    {"TQ===", std::nullopt},
    {"TWE==", std::nullopt},
    {"TWFu=", std::nullopt},
    {"TQ==x", std::nullopt},
    {"TQ==\r", std::nullopt},
    {"TWFu ", std::nullopt},
    {"TW Fu", std::nullopt},
    {"TWFu-_==", std::nullopt},
    // Data bits left in the last symbol.
    {"TR==", std::nullopt},
    {"TWF=", std::nullopt},
};

TEST(MinisignBase64Test, LineDecoderStopsAtFirstForeignCharacterAndWantsExactPadding) {
  for (const auto& c : kLineCases) {
    const auto result = decode_base64_line(c.line);
    if (c.expected) {
      ASSERT_TRUE(result.has_value()) << "line: \"" << c.line << "\"";
      EXPECT_EQ(as_string(*result), *c.expected) << "line: \"" << c.line << "\"";
    } else {
      EXPECT_FALSE(result.has_value()) << "line: \"" << c.line << "\"";
    }
  }
}

struct Utf8Case {
  std::string_view bytes;
  bool valid;
};

constexpr Utf8Case kUtf8Cases[] = {
    {"", true},
    {"untrusted comment: plain", true},
    {"\xc3\xa9", true},
    {"\xe2\x82\xac", true},
    {"\xf0\x9f\x98\x80", true},
    {"\xf4\x8f\xbf\xbf", true},
    {"\xef\xbf\xbd", true},
    {"\xff", false},
    {"\x80", false},
    {"a\xc3", false},
    {"\xe2\x82", false},
    {"\xe2\x28\xa1", false},
    {"\xc0\xaf", false},
    {"\xc1\xbf", false},
    {"\xe0\x80\xaf", false},
    {"\xf0\x80\x80\xaf", false},
    {"\xed\xa0\x80", false},
    {"\xf4\x90\x80\x80", false},
    {"\xf5\x80\x80\x80", false},
};

TEST(MinisignBase64Test, Utf8CheckRejectsOverlongSurrogateAndTruncatedSequences) {
  for (const auto& c : kUtf8Cases) {
    std::string hex;
    for (unsigned char b : c.bytes) hex += std::to_string(b) + " ";
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << "bytes: " << hex;
  }
}

}  // namespace
}  // namespace orvane
