// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace orvane {

// An RFC 3339 date-time with its UTC offset, as written.
struct DateTime {
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0;  // second may be 60 (leap second)
  std::uint32_t nanosecond = 0;
  int offset_minutes = 0;  // east of UTC; "Z" and "+00:00" give 0
};

// Parses exactly what RFC 3339 section 5.6 `date-time` allows ("T"/"t" and
// "Z"/"z" in either case, optional fraction, numeric offset or Z), with the
// field ranges checked, days per month included. The error is a description.
Result<DateTime, std::string> parse_rfc3339(std::string_view text);

// RFC 3339 text of `value` (offset kept, "Z" for zero).
std::string rfc3339_text(const DateTime& value);

}  // namespace orvane
