// SPDX-License-Identifier: MIT
#include "update/install/password.h"

#include <string>

#include <gtest/gtest.h>

namespace orvane {
namespace {

// Holds one input and its expected output; both tests below use it.
struct LossyCase {
  std::string input;
  std::string expected;
};

TEST(PasswordTest, InvalidUtf8IsReplacedPerMaximalSubpart) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  // Replacement follows maximal subparts. A valid but unfinished prefix such as E2 82 gives one
  // U+FFFD, while each byte that cannot continue a sequence (C0, A0 after ED, 90 after F4) gives
  // its own.
  const LossyCase cases[] = {
      {"plain", "plain"},
      {"p\xC3\xA4ss", "p\xC3\xA4ss"},
      {"\xF0\x9F\x94\x91", "\xF0\x9F\x94\x91"},
      {"a\xFF" "b", "a" + r + "b"},
      {"\xC0\xAF", r + r},                   // overlong lead: each byte alone
      {"\xE2\x82", r},                       // truncated sequence: one replacement
      {"\xE2\x82" "x", r + "x"},
      {"\xED\xA0\x80", r + r + r},           // surrogate: E D then two stray bytes
      {"\xF4\x90\x80\x80", r + r + r + r},   // above U+10FFFF
      {"\xF0\x9F\x94", r},
      {"\x80\x80", r + r},
  };
  for (const LossyCase& c : cases) {
    SecretString out;
    // append_utf8_lossy appends to `out`, so a fresh SecretString is used for each case.
    append_utf8_lossy(c.input, out);
    EXPECT_EQ(out.view(), c.expected) << "input bytes: " << ::testing::PrintToString(c.input);
  }
}

TEST(PasswordTest, TrimRemovesUnicodeWhiteSpaceAtBothEnds) {
  // ASCII tab through CR, space, and multibyte spaces are trimmed, while ä (C3 A4) is kept. Input
  // made only of white space becomes empty.
  const LossyCase cases[] = {
      {"  secret \n", "secret"},
      {"\t\r\nse cret\x0B\x0C", "se cret"},
      {"\xC2\xA0pw\xE3\x80\x80", "pw"},  // no-break space, ideographic space
      {"\xE2\x80\x83pw\xE2\x80\xA8", "pw"},
      {"\xC3\xA4", "\xC3\xA4"},          // not white space
      {" \n ", ""},
      {"", ""},
  };
  for (const LossyCase& c : cases) {
    EXPECT_EQ(trim_unicode_whitespace(c.input), c.expected)
        << "input bytes: " << ::testing::PrintToString(c.input);
  }
}

TEST(PasswordTest, SecretStringKeepsContentAcrossGrowth) {
  SecretString secret;
  std::string expected;
  for (int i = 0; i < 200; ++i) {
    // Piece lengths cycle through 1 to 7, giving 794 bytes over 200 appends, so the buffer must
    // grow several times.
    std::string piece(static_cast<std::size_t>(i % 7 + 1), static_cast<char>('a' + i % 26));
    secret.append(piece);
    expected += piece;
  }
  EXPECT_EQ(secret.view(), expected);
  // assign replaces the content rather than appending to it, even after growth.
  secret.assign("short");
  EXPECT_EQ(secret.view(), "short");
  secret.clear();
  EXPECT_TRUE(secret.view().empty());
}

}  // namespace
}  // namespace orvane
