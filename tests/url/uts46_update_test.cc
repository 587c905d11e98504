// SPDX-License-Identifier: MIT
#include "url/uts46_update.h"

#include <string>

#include <gtest/gtest.h>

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
    EXPECT_EQ(apply_uts46_updates(c.input), c.expected) << c.input;
  }
}

}  // namespace
}  // namespace orvane::url_detail
