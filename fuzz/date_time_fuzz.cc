// SPDX-License-Identifier: MIT
// RFC 3339 parser: no input crashes it, and the canonical text of an accepted
// date-time reads back as the same value and the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update/check/date_time.h"

namespace {

bool same(const orvane::DateTime& a, const orvane::DateTime& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
         a.minute == b.minute && a.second == b.second && a.nanosecond == b.nanosecond &&
         a.offset_minutes == b.offset_minutes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto parsed = orvane::parse_rfc3339(input);
  if (!parsed.ok()) {
    if (parsed.error().empty()) std::abort();  // every refusal is described
    return 0;
  }
  const std::string text = orvane::rfc3339_text(parsed.value());
  const auto again = orvane::parse_rfc3339(text);
  if (!again.ok() || !same(parsed.value(), again.value())) std::abort();
  if (orvane::rfc3339_text(again.value()) != text) std::abort();
  return 0;
}
