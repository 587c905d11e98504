// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace orvane {

// Decodes standard base64 (RFC 4648 alphabet, "=" padding) with no leniency:
// the length is a multiple of 4, padding is exactly what the data needs, the
// unused bits of the last symbol are zero and no other character (line breaks
// and blanks included) may appear. On failure returns one of
//   "Invalid symbol {byte}, offset {offset}."
//   "Invalid last symbol {byte}, offset {offset}."
//   "Invalid input length: {length}"
//   "Invalid padding"
// (byte values in decimal, offsets from 0). Which one a text gets:
//   - a text whose length leaves one symbol over and whose last character is
//     neither a symbol nor "=" (typically a trailing line break) names that
//     last character;
//   - otherwise the first character, in order, that is not a symbol, "=" in
//     the first two places of the final group, "=" anywhere before the final
//     group, or the first "=" of a final group in which a symbol follows it;
//   - a lone symbol in the final group: "Invalid input length";
//   - a final group that is not completed by padding: "Invalid padding";
//   - unused bits set in the last symbol: "Invalid last symbol".
// Pure; thread: any.
Result<std::vector<unsigned char>, std::string> decode_base64_strict(std::string_view text);

// Decodes one base64 line of a minisign file: symbols up to the first
// character outside the alphabet, after which exactly the "=" or "==" that the
// data length requires may follow and nothing more; without padding the
// symbol count must be a multiple of 4; the unused bits of the last symbol
// must be zero. Returns nothing when the line breaks any of these rules.
// Pure; thread: any.
std::optional<std::vector<unsigned char>> decode_base64_line(std::string_view line);

// Whether `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF). Pure; thread: any.
bool is_valid_utf8(std::string_view bytes);

}  // namespace orvane
