// SPDX-License-Identifier: MIT
#include "url/uts46_update.h"

#include <cstdint>

namespace orvane::url_detail {
namespace {

// A code point that is dropped (ignored) by today's UTS #46 mapping table.
bool is_newly_ignored(char32_t c) {
  return c == 0x115F || c == 0x1160 ||    // Hangul choseong and jungseong fillers
         c == 0x17B4 || c == 0x17B5 ||    // Khmer inherent vowels
         c == 0x180E ||                   // Mongolian vowel separator
         (c >= 0x2061 && c <= 0x2063) ||  // invisible mathematical operators
         (c >= 0x206A && c <= 0x206F) ||  // deprecated format controls
         c == 0x3164 || c == 0xFFA0 ||    // Hangul filler, halfwidth Hangul filler
         (c >= 0x1D173 && c <= 0x1D17A);  // musical beam, tie, slur and phrase controls
}

// The code point that today's UTS #46 table maps `c` to, or `c` itself.
char32_t newly_mapped(char32_t c) {
  if (c >= 0x10A0 && c <= 0x10C5) return c - 0x10A0 + 0x2D00;  // Georgian capitals
  switch (c) {
    case 0x04C0: return 0x04CF;    // Cyrillic palochka
    case 0x1E9E: return 0x00DF;    // capital sharp s: a deviation, kept as sharp s
    case 0x2132: return 0x214E;    // turned capital F
    case 0x2183: return 0x2184;    // Roman numeral reversed one hundred
    case 0x2F868: return 0x36FC;   // CJK compatibility ideographs
    case 0x2F874: return 0x5F53;
    case 0x2F91F: return 0x243AB;
    case 0x2F95F: return 0x7AEE;
    case 0x2F9BF: return 0x45D7;
    default: return c;
  }
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::string apply_uts46_updates(std::string_view domain) {
  std::string out;
  out.reserve(domain.size());
  std::size_t i = 0;
  while (i < domain.size()) {
    const auto lead = static_cast<unsigned char>(domain[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (length == 1 || i + length > domain.size()) {
      out += domain[i];
      ++i;
      continue;
    }
    char32_t c = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      c = (c << 6) | (static_cast<unsigned char>(domain[i + k]) & 0x3F);
    }
    const char32_t mapped = newly_mapped(c);
    if (is_newly_ignored(c)) {
      // dropped
    } else if (mapped != c) {
      append_utf8(out, mapped);
    } else {
      out.append(domain, i, length);
    }
    i += length;
  }
  return out;
}

}  // namespace orvane::url_detail
