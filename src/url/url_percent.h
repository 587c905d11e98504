// SPDX-License-Identifier: MIT
#pragma once

// Percent-encoding and text helpers shared by the URL parser's units
// (internal to the URL library).

#include <string>
#include <string_view>

namespace orvane::url_detail {

// The percent-encode sets of the WHATWG URL Standard, each a superset of the
// one before it (except SpecialQuery, which extends Query).
enum class EncodeSet {
  C0Control,
  Fragment,
  Query,
  SpecialQuery,
  Path,
  Userinfo,
};

// Appends `byte` to `out`, as "%XX" (upper-case hexadecimal) when it is in
// `set`. Every byte above 0x7E is in every set, so feeding the UTF-8 bytes of
// a code point one by one encodes the code point.
void append_encoded(std::string& out, unsigned char byte, EncodeSet set);

// Appends every byte of `text`, encoding those in `set`.
void append_encoded(std::string& out, std::string_view text, EncodeSet set);

// Decodes "%XX" sequences; a "%" not followed by two hexadecimal digits stays.
std::string percent_decode(std::string_view text);

// Replaces every ill-formed UTF-8 sequence of `text` with U+FFFD, as a UTF-8
// decoder that replaces errors does. Well-formed text comes back unchanged.
std::string to_well_formed_utf8(std::string_view text);

bool is_ascii_alpha(char c);
bool is_ascii_digit(char c);
bool is_ascii_hex_digit(char c);
char ascii_lower(char c);

}  // namespace orvane::url_detail
