// SPDX-License-Identifier: MIT
#include "update/check/date_time.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

// Each case lists year, month, day, hour, minute, second, nanosecond and offset in minutes, in the
// order the checks compare them; e.g. "+02:00" becomes 120, "-08:00" becomes -480 and ".52" is
// scaled to 520000000.
TEST(DateTimeTest, ReadsEveryField) {
  struct Case {
    const char* input;
    DateTime expected;
  };
  // Covers a leap second 60 both with Z and with a local offset, lowercase 't' and 'z', the
  // earliest and latest four-digit years, and "-00:00" read as offset 0.
  static const Case kCases[] = {
      {"2024-05-01T12:00:00Z", {2024, 5, 1, 12, 0, 0, 0, 0}},
      {"2024-05-01T12:00:00+02:00", {2024, 5, 1, 12, 0, 0, 0, 120}},
      {"1985-04-12T23:20:50.52Z", {1985, 4, 12, 23, 20, 50, 520000000, 0}},
      {"1996-12-19T16:39:57-08:00", {1996, 12, 19, 16, 39, 57, 0, -480}},
      {"1990-12-31T23:59:60Z", {1990, 12, 31, 23, 59, 60, 0, 0}},
      {"1990-12-31T15:59:60-08:00", {1990, 12, 31, 15, 59, 60, 0, -480}},
      {"1937-01-01T12:00:27.87+00:20", {1937, 1, 1, 12, 0, 27, 870000000, 20}},
      {"2024-02-29t00:00:00z", {2024, 2, 29, 0, 0, 0, 0, 0}},
      {"2000-02-29T00:00:00.000000001Z", {2000, 2, 29, 0, 0, 0, 1, 0}},
      // Digits below a nanosecond are dropped, not rounded.
      {"0000-01-01T00:00:00.9999999999999Z", {0, 1, 1, 0, 0, 0, 999999999, 0}},
      {"9999-12-31T23:59:59-23:59", {9999, 12, 31, 23, 59, 59, 0, -(23 * 60 + 59)}},
      {"2024-05-01T12:00:00-00:00", {2024, 5, 1, 12, 0, 0, 0, 0}},
  };
  // ASSERT rather than EXPECT so value() is never read from a failed parse; every field is
  // compared on its own, so a failure names the field and the input.
  for (const Case& c : kCases) {
    auto parsed = parse_rfc3339(c.input);
    ASSERT_TRUE(parsed.ok()) << c.input << ": " << parsed.error();
    const DateTime& v = parsed.value();
    const DateTime& e = c.expected;
    EXPECT_EQ(v.year, e.year) << c.input;
    EXPECT_EQ(v.month, e.month) << c.input;
    EXPECT_EQ(v.day, e.day) << c.input;
    EXPECT_EQ(v.hour, e.hour) << c.input;
    EXPECT_EQ(v.minute, e.minute) << c.input;
    EXPECT_EQ(v.second, e.second) << c.input;
    EXPECT_EQ(v.nanosecond, e.nanosecond) << c.input;
    EXPECT_EQ(v.offset_minutes, e.offset_minutes) << c.input;
  }
}

// Error texts are compared exactly, and positions are 1-based: in "2024-05-01 12:00:00Z" the space
// sits at index 10 and is reported as position 11.
TEST(DateTimeTest, RefusesAnythingBeyondTheRfcGrammar) {
  struct Case {
    const char* input;
    const char* error;
  };
  // Syntax errors name the character and what was expected at that point, with a non-printable
  // byte shown as "byte 0xNN". Range errors come only after the text is well formed, and the day
  // limit depends on month and leap year: 2024-02-29 is accepted, but 2023 and 1900 reject day 29.
  static const Case kCases[] = {
      {"", "empty string, expected an RFC 3339 date-time"},
      {"2024-05-01", "unexpected end of input, expected 'T' between date and time"},
      {"2024-05-01 12:00:00Z",
       "unexpected character ' ' at position 11, expected 'T' between date and time"},
      {"2024-05-01T12:00Z",
       "unexpected character 'Z' at position 17, expected ':' after the minute"},
      {"2024-05-01T12:00:00", "unexpected end of input, expected a time offset ('Z', '+' or '-')"},
      {"2024-05-01T12:00:00.Z",
       "unexpected character 'Z' at position 21, expected a digit of the fraction of a second"},
      {"2024-05-01T12:00:00,5Z",
       "unexpected character ',' at position 20, expected a time offset ('Z', '+' or '-')"},
      {"2024-05-01T12:00:00+0200",
       "unexpected character '0' at position 23, expected ':' in the offset"},
      {"2024-05-01T12:00:00+02", "unexpected end of input, expected ':' in the offset"},
      {"2024-05-01T12:00:00+2:00",
       "unexpected character ':' at position 22, expected 2 digits of the offset hour"},
      {"2024-05-01T12:00:00 Z",
       "unexpected character ' ' at position 20, expected a time offset ('Z', '+' or '-')"},
      {"2024-05-01T12:00:00ZZ",
       "unexpected character 'Z' at position 21, expected the end of the date-time"},
      {"2024-05-01T12:00:00Z ",
       "unexpected character ' ' at position 21, expected the end of the date-time"},
      {" 2024-05-01T12:00:00Z",
       "unexpected character ' ' at position 1, expected 4 digits of the year"},
      {"24-05-01T12:00:00Z",
       "unexpected character '-' at position 3, expected 4 digits of the year"},
      {"+2024-05-01T12:00:00Z",
       "unexpected character '+' at position 1, expected 4 digits of the year"},
      {"2024-5-01T12:00:00Z",
       "unexpected character '-' at position 7, expected 2 digits of the month"},
      {"2024/05/01T12:00:00Z",
       "unexpected character '/' at position 5, expected '-' after the year"},
      {"2024-05-01X12:00:00Z",
       "unexpected character 'X' at position 11, expected 'T' between date and time"},
      {"2024-00-01T12:00:00Z", "month 0 is out of range"},
      {"2024-13-01T12:00:00Z", "month 13 is out of range"},
      {"2024-05-00T12:00:00Z", "day 0 is out of range for 2024-05"},
      {"2024-04-31T12:00:00Z", "day 31 is out of range for 2024-04"},
      {"2023-02-29T12:00:00Z", "day 29 is out of range for 2023-02"},
      {"1900-02-29T12:00:00Z", "day 29 is out of range for 1900-02"},
      {"2024-02-30T12:00:00Z", "day 30 is out of range for 2024-02"},
      {"2024-05-01T24:00:00Z", "hour 24 is out of range"},
      {"2024-05-01T12:60:00Z", "minute 60 is out of range"},
      {"2024-05-01T12:00:61Z", "second 61 is out of range"},
      {"2024-05-01T12:00:00+24:00", "offset hour 24 is out of range"},
      {"2024-05-01T12:00:00-01:60", "offset minute 60 is out of range"},
      {"2024-05-01T12:00:00\xE2\x80\x8BZ",
       "unexpected character byte 0xE2 at position 20, expected a time offset ('Z', '+' or '-')"},
  };
  // Only failures are expected here, so error() is read just after ASSERT_FALSE confirms the parse
  // failed.
  for (const Case& c : kCases) {
    auto parsed = parse_rfc3339(c.input);
    ASSERT_FALSE(parsed.ok()) << c.input;
    EXPECT_EQ(parsed.error(), c.error) << c.input;
  }
}

TEST(DateTimeTest, StopsAtAnEmbeddedNul) {
  // The explicit length 21 keeps the trailing NUL inside the view; built from a plain C string,
  // the input would end before it. The NUL at index 20 is reported as position 21.
  auto parsed = parse_rfc3339(std::string_view("2024-05-01T12:00:00Z\0", 21));
  ASSERT_FALSE(parsed.ok());
  EXPECT_EQ(parsed.error(),
            "unexpected character byte 0x00 at position 21, expected the end of the date-time");
}

// Canonical text uppercases 'T' and 'Z', writes a zero offset as "Z", drops trailing zeros of the
// fraction and omits an all-zero fraction, while keeping a non-zero offset such as "-09:30" as
// given.
TEST(DateTimeTest, TextIsCanonical) {
  struct Case {
    const char* input;
    const char* text;
  };
  static const Case kCases[] = {
      {"2024-05-01T12:00:00Z", "2024-05-01T12:00:00Z"},
      {"2024-05-01t12:00:00z", "2024-05-01T12:00:00Z"},
      {"2024-05-01T12:00:00+00:00", "2024-05-01T12:00:00Z"},
      {"2024-05-01T12:00:00.500+02:00", "2024-05-01T12:00:00.5+02:00"},
      {"0001-01-01T00:00:00.000000001-09:30", "0001-01-01T00:00:00.000000001-09:30"},
      {"1985-04-12T23:20:50.000Z", "1985-04-12T23:20:50Z"},
  };
  for (const Case& c : kCases) {
    auto parsed = parse_rfc3339(c.input);
    ASSERT_TRUE(parsed.ok()) << c.input;
    EXPECT_EQ(rfc3339_text(parsed.value()), c.text) << c.input;
  }
}

}  // namespace
}  // namespace orvane
