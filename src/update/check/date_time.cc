// SPDX-License-Identifier: MIT
#include "update/check/date_time.h"

namespace orvane {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Gregorian rule: 2024 is leap, 1900 is not (divisible by 100), 2000 is (divisible by 400).
bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && is_leap_year(year)) return 29;
  // Requires month 1..12; parse_rfc3339 checks the month before calling, so the index stays inside
  // the table.
  return kDays[month - 1];
}

// Reads the fixed-width productions of RFC 3339 section 5.6 from left to
// right; every error names the field and the position (counted from 1).
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ >= text_.size(); }
  // Unchecked read: callers test at_end() first.
  char peek() const { return text_[pos_]; }
  void advance() { ++pos_; }

  // Describes what stands at the current position: printable ASCII is quoted, any other byte shown
  // in hex, e.g. a tab as the third character gives "unexpected character byte 0x09 at position 3,
  // expected ...".
  std::string unexpected(std::string_view expected) const {
    if (at_end()) return "unexpected end of input, expected " + std::string(expected);
    const auto byte = static_cast<unsigned char>(peek());
    std::string shown;
    if (byte >= 0x20 && byte < 0x7F) {
      shown = std::string("'") + peek() + "'";
    } else {
      static constexpr char kHex[] = "0123456789ABCDEF";
      shown = std::string("byte 0x") + kHex[byte >> 4] + kHex[byte & 0xF];
    }
    return "unexpected character " + shown + " at position " + std::to_string(pos_ + 1) +
           ", expected " + std::string(expected);
  }

  // Reads exactly `width` digits into `out`; false with error() set when
  // they are not there.
  bool digits(int width, std::string_view field, int& out) {
    // Digits accumulate most significant first: "2024" gives 2, 20, 202, 2024; with at most four
    // digits the value stays below 10000.
    out = 0;
    for (int i = 0; i < width; ++i) {
      if (at_end() || !is_digit(peek())) {
        error_ = unexpected(std::to_string(width) + " digits of the " + std::string(field));
        return false;
      }
      out = out * 10 + (peek() - '0');
      advance();
    }
    return true;
  }

  // Reads one character out of `accepted` into `out`.
  bool one_of(std::string_view accepted, std::string_view expected, char& out) {
    // On failure the position does not move and error_ holds the message for the caller to return.
    if (at_end() || accepted.find(peek()) == std::string_view::npos) {
      error_ = unexpected(expected);
      return false;
    }
    out = peek();
    advance();
    return true;
  }

  bool literal(char c, std::string_view expected) {
    char ignored = 0;
    // Reuses one_of with a one-character set viewed over the local `c`, which lives for the whole
    // call.
    return one_of(std::string_view(&c, 1), expected, ignored);
  }

  const std::string& error() const { return error_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  std::string error_;
};

std::string out_of_range(std::string_view field, int value) {
  return std::string(field) + " " + std::to_string(value) + " is out of range";
}

// Writes exactly two characters, so `value` must be 0..99: 7 becomes "07".
void append_two_digits(std::string& out, int value) {
  out += static_cast<char>('0' + value / 10);
  out += static_cast<char>('0' + value % 10);
}

}  // namespace

Result<DateTime, std::string> parse_rfc3339(std::string_view text) {
  // Empty input gets its own message rather than the generic end-of-input one.
  if (text.empty()) return std::string("empty string, expected an RFC 3339 date-time");
  Reader reader(text);
  DateTime value;

  if (!reader.digits(4, "year", value.year)) return reader.error();
  if (!reader.literal('-', "'-' after the year")) return reader.error();
  if (!reader.digits(2, "month", value.month)) return reader.error();
  // Each range check follows its field at once, so the first bad field is reported before later
  // characters are read.
  if (value.month < 1 || value.month > 12) return out_of_range("month", value.month);
  if (!reader.literal('-', "'-' after the month")) return reader.error();
  if (!reader.digits(2, "day", value.day)) return reader.error();
  // The day limit needs the year and month already read: 2023-02-29 fails as "day 29 is out of
  // range for 2023-02", while 2024-02-29 passes.
  if (value.day < 1 || value.day > days_in_month(value.year, value.month)) {
    return out_of_range("day", value.day) + " for " + std::to_string(value.year) + "-" +
           (value.month < 10 ? "0" : "") + std::to_string(value.month);
  }
  char separator = 0;
  // The separator itself is not kept; either case is accepted.
  if (!reader.one_of("Tt", "'T' between date and time", separator)) return reader.error();
  if (!reader.digits(2, "hour", value.hour)) return reader.error();
  if (value.hour > 23) return out_of_range("hour", value.hour);
  if (!reader.literal(':', "':' after the hour")) return reader.error();
  if (!reader.digits(2, "minute", value.minute)) return reader.error();
  if (value.minute > 59) return out_of_range("minute", value.minute);
  if (!reader.literal(':', "':' after the minute")) return reader.error();
  if (!reader.digits(2, "second", value.second)) return reader.error();
  // 60 is a leap second.
  if (value.second > 60) return out_of_range("second", value.second);

  // The fraction is optional, so without a '.' parsing goes straight to the offset.
  if (!reader.at_end() && reader.peek() == '.') {
    reader.advance();
    if (reader.at_end() || !is_digit(reader.peek())) {
      return reader.unexpected("a digit of the fraction of a second");
    }
    // Digits past the ninth are below a nanosecond and are dropped.
    int count = 0;
    while (!reader.at_end() && is_digit(reader.peek())) {
      if (count < 9) {
        value.nanosecond = value.nanosecond * 10 + static_cast<std::uint32_t>(reader.peek() - '0');
      }
      ++count;
      reader.advance();
    }
    for (; count < 9; ++count) value.nanosecond *= 10;
  }

  char sign = 0;
  // An offset is mandatory; 'Z' or 'z' leaves offset_minutes at 0.
  if (!reader.one_of("Zz+-", "a time offset ('Z', '+' or '-')", sign)) return reader.error();
  if (sign == '+' || sign == '-') {
    int hours = 0;
    int minutes = 0;
    if (!reader.digits(2, "offset hour", hours)) return reader.error();
    if (hours > 23) return out_of_range("offset hour", hours);
    if (!reader.literal(':', "':' in the offset")) return reader.error();
    if (!reader.digits(2, "offset minute", minutes)) return reader.error();
    if (minutes > 59) return out_of_range("offset minute", minutes);
    // Minutes east of UTC: "-05:30" gives -(5*60+30) = -330, and "-00:00" gives 0 like "Z".
    value.offset_minutes = (sign == '-' ? -1 : 1) * (hours * 60 + minutes);
  }
  // Anything after the offset, whitespace included, is rejected with its position.
  if (!reader.at_end()) return reader.unexpected("the end of the date-time");
  return value;
}

std::string rfc3339_text(const DateTime& value) {
  std::string out;
  // 35 fits the longest output: 19 for date and time, 10 for '.' and nine digits, 6 for the
  // offset.
  out.reserve(35);
  const int year = value.year;
  // The year is written as four digits, e.g. 2024 as '2', '0' and then "24"; years read by the
  // parser are 0..9999.
  out += static_cast<char>('0' + year / 1000 % 10);
  out += static_cast<char>('0' + year / 100 % 10);
  append_two_digits(out, year % 100);
  out += '-';
  append_two_digits(out, value.month);
  out += '-';
  append_two_digits(out, value.day);
  out += 'T';
  append_two_digits(out, value.hour);
  out += ':';
  append_two_digits(out, value.minute);
  out += ':';
  append_two_digits(out, value.second);
  if (value.nanosecond != 0) {
    // The shortest fraction that keeps the value: trailing zeros dropped.
    std::string fraction(9, '0');
    std::uint32_t rest = value.nanosecond;
    // Filling all nine digits from the right keeps leading zeros: 5000000 becomes "005000000",
    // trimmed to "005".
    for (int i = 8; i >= 0; --i) {
      fraction[static_cast<std::size_t>(i)] = static_cast<char>('0' + rest % 10);
      rest /= 10;
    }
    // The nanosecond is nonzero here, so some digit is not '0' and find_last_not_of never returns
    // npos.
    fraction.erase(fraction.find_last_not_of('0') + 1);
    out += '.';
    out += fraction;
  }
  // A zero offset prints 'Z', so "+00:00" and "-00:00" both come back as "Z".
  if (value.offset_minutes == 0) {
    out += 'Z';
  } else {
    // -330 gives magnitude 330, written as "-05:30".
    const int magnitude = value.offset_minutes < 0 ? -value.offset_minutes : value.offset_minutes;
    out += value.offset_minutes < 0 ? '-' : '+';
    append_two_digits(out, magnitude / 60);
    out += ':';
    append_two_digits(out, magnitude % 60);
  }
  return out;
}

}  // namespace orvane
