// SPDX-License-Identifier: MIT
#include "url/uts46_update.h"

#include <string>

#include <gtest/gtest.h>

#include "url/url.h"

namespace orvane::url_detail {
namespace {

TEST(Uts46UpdateTest, MapsAndDropsOnlyTheChangedCodePoints) {
  struct Case {
    const char* input;
    const char* expected;
  };
  static const Case kCases[] = {
      {"example.com", "example.com"},
      {"", ""},
      // Georgian capitals map to the small letters, first and last of the range.
      {"\xE1\x82\xA0\xE1\x83\x85", "\xE2\xB4\x80\xE2\xB4\xA5"},
      // Capital sharp s becomes sharp s, not "ss".
      {"FA\xE1\xBA\x9E.de", "FA\xC3\x9F.de"},
      {"\xD3\x80.com", "\xD3\x8F.com"},                         // palochka
      {"\xE2\x86\x83", "\xE2\x86\x84"},                         // reversed one hundred
      {"\xF0\xAF\xA1\xA8", "\xE3\x9B\xBC"},                     // U+2F868 -> U+36FC
      {"\xF0\xAF\xA4\x9F", "\xF0\xA4\x8E\xAB"},                 // U+2F91F -> U+243AB
      // Fillers and format controls are dropped.
      {"look\xE1\xA0\x8Eout.net", "lookout.net"},               // U+180E
      {"a\xE2\x81\xAB\xE3\x85\xA4\xEF\xBE\xA0z", "az"},         // U+206B U+3164 U+FFA0
      {"a\xF0\x9D\x85\xB3\xF0\x9D\x85\xBAz", "az"},             // U+1D173 U+1D17A
      // Neighbours of the changed code points stay as they are.
      {"\xE1\x82\x9F\xE1\x83\x86\xE2\x81\xA0\xE2\x81\xA4", "\xE1\x82\x9F\xE1\x83\x86\xE2\x81\xA0\xE2\x81\xA4"},
      {"\xC3\x9F\xE2\x98\x83", "\xC3\x9F\xE2\x98\x83"},
  };
  for (const Case& c : kCases) {
    const std::optional<Uts46Input> input = apply_uts46_updates(c.input);
    ASSERT_TRUE(input.has_value()) << c.input;
    EXPECT_EQ(input->domain, c.expected) << c.input;
    EXPECT_EQ(input->stand_ins, 0u) << c.input;
    EXPECT_FALSE(apply_uts46_updates(c.input, 1).has_value()) << c.input;
  }
}

// Expected values: today's UTS #46 result, U+1806 being valid; the Punycode
// is that of Python's own "punycode" codec for the mapped label.
TEST(Uts46UpdateTest, MongolianTodoSoftHyphenIsValid) {
  struct Case {
    const char* input;
    const char* href;  // nullptr: refused
  };
  static const Case kCases[] = {
      {"https://a\xE1\xA0\x86" "b.example/", "https://xn--ab-h0o.example/"},
      {"https://A\xE1\xA0\x86\xE1\xA0\x86" "B.example/", "https://xn--ab-h0oa.example/"},
      // Mapped neighbours: a Georgian capital becomes its small letter.
      {"https://\xE1\x82\xA0\xE1\xA0\x86.ge/", "https://xn--c6e358h.ge/"},
      // The first stand-in (U+2E3A) written in the host itself.
      {"https://a\xE1\xA0\x86" "b\xE2\xB8\xBA.example/", "https://xn--ab-h0o733l.example/"},
      {"https://a\xE1\xA0\x86\xE2\xB8\xBA.example/", "https://xn--a-f3j203j.example/"},
      // ... and in the Punycode of another label: the next stand-in serves.
      {"https://xn--a-7dt.b\xE1\xA0\x86" "c/", "https://xn--a-7dt.xn--bc-h0o/"},
      // Bidi class ON: inside a right-to-left label, fine; first, refused.
      {"https://\xD8\xA7\xE1\xA0\x86\xD8\xA8.example/", "https://xn--mgbc538k.example/"},
      {"https://\xE1\xA0\x86\xD8\xA7.example/", nullptr},
      // Every stand-in taken, and an RTL label ending in ON: refused.
      {"https://\xD8\xA7\xE1\xA0\x86\xD8\xA8\xE2\xB8\xBA\xE2\xB8\xBB\xE2\xB9\x80.ex/",
       nullptr},
  };
  for (const Case& c : kCases) {
    const auto url = parse_url(c.input);
    if (c.href == nullptr) {
      EXPECT_FALSE(url.ok()) << c.input << " -> " << url->href();
      continue;
    }
    ASSERT_TRUE(url.ok()) << c.input << ": " << url.error();
    EXPECT_EQ(url->href(), c.href) << c.input;
  }
}

TEST(Uts46UpdateTest, PunycodeMatchesTheSamplesOfItsRfc) {
  struct Case {
    std::u32string text;
    const char* punycode;
  };
  // RFC 3492 section 7.1: (A) Arabic, (B) Chinese, (L) Japanese, plus
  // labels with and without basic code points.
  const Case kCases[] = {
      {U"\u0644\u064A\u0647\u0645\u0627\u0628\u062A\u0643\u0644\u0645\u0648\u0634\u0639\u0631"
       U"\u0628\u064A\u061F",
       "egbpdaj6bu4bxfgehfvwxn"},
      {U"\u4ED6\u4EEC\u4E3A\u4EC0\u4E48\u4E0D\u8BF4\u4E2D\u6587", "ihqwcrb4cv8a8dqg056pqjye"},
      {U"3\u5E74B\u7D44\u91D1\u516B\u5148\u751F", "3B-ww4c5e180e575a65lsy2b"},
      {U"b\u00FCcher", "bcher-kva"},
      {U"a\u1806b", "ab-h0o"},
      {U"abc", "abc-"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(punycode_encode(c.text), c.punycode) << c.punycode;
    EXPECT_EQ(punycode_decode(c.punycode), c.text) << c.punycode;
  }
  for (const char* bad : {"99999999999999999", "a-\xC3\xA9", "ab-!", "zzzzzzzzzzz"}) {
    EXPECT_FALSE(punycode_decode(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace orvane::url_detail
