// SPDX-License-Identifier: MIT
// The tables below are the difference between ICU 72's UTS #46 processing
// (Unicode 15.0) and today's IdnaMappingTable (Unicode 17.0), over every
// code point Unicode 15.0 assigns. derive_uts46_update.py beside this file makes that
// comparison; run it again when a newer table comes out.
#include "url/uts46_update.h"

#include <algorithm>
#include <cstdint>
#include <limits>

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

// Valid today, disallowed by Unicode 15.0's table.
constexpr char32_t kNewlyValid = 0x1806;  // Mongolian todo soft hyphen
// Code points with the properties of U+1806 that UTS #46 processing looks
// at (Bidi class ON, general category Pd, ccc 0, no decomposition, joining
// type U, NFC quick check yes), valid in Unicode 15.0's table and today's,
// and the result of no mapping: two-em dash, three-em dash, double hyphen.
constexpr char32_t kStandIns[] = {0x2E3A, 0x2E3B, 0x2E40};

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

// Calls `visit(code_point, bytes)` for each code point of `text`; a byte
// that starts no complete sequence is passed on alone as code point 0.
template <typename Visit>
void for_each_code_point(std::string_view text, Visit visit) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (length == 1 || i + length > text.size()) {
      visit(lead < 0x80 ? char32_t{lead} : char32_t{0}, text.substr(i, 1));
      ++i;
      continue;
    }
    char32_t c = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    visit(c, text.substr(i, length));
    i += length;
  }
}

// ---- Punycode (RFC 3492) ----------------------------------------------------

constexpr std::uint32_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700;
constexpr std::uint32_t kInitialBias = 72, kInitialN = 0x80;

std::uint32_t adapt(std::uint32_t delta, std::uint32_t points, bool first) {
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / points;
  std::uint32_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

char digit_char(std::uint32_t digit) {
  return static_cast<char>(digit < 26 ? 'a' + digit : '0' + (digit - 26));
}

std::optional<std::uint32_t> digit_value(char c) {
  if (c >= 'a' && c <= 'z') return static_cast<std::uint32_t>(c - 'a');
  if (c >= 'A' && c <= 'Z') return static_cast<std::uint32_t>(c - 'A');
  if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0' + 26);
  return std::nullopt;
}

std::uint32_t threshold(std::uint32_t k, std::uint32_t bias) {
  return k <= bias ? kTMin : k >= bias + kTMax ? kTMax : k - bias;
}

constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();

bool starts_with_ace_prefix(std::string_view label) {
  return label.size() >= 4 && (label[0] | 0x20) == 'x' && (label[1] | 0x20) == 'n' &&
         label[2] == '-' && label[3] == '-';
}

}  // namespace

std::optional<std::string> punycode_encode(std::u32string_view label) {
  std::string out;
  for (char32_t c : label) {
    if (c < 0x80) out += static_cast<char>(c);
  }
  const std::size_t basic = out.size();
  std::size_t handled = basic;
  if (basic > 0) out += '-';
  std::uint32_t n = kInitialN, delta = 0, bias = kInitialBias;
  while (handled < label.size()) {
    std::uint32_t m = kMax;
    for (char32_t c : label) {
      if (c >= n && c < m) m = c;
    }
    const auto h = static_cast<std::uint32_t>(handled);
    if (m - n > (kMax - delta) / (h + 1)) return std::nullopt;
    delta += (m - n) * (h + 1);
    n = m;
    for (char32_t c : label) {
      if (c < n && ++delta == 0) return std::nullopt;
      if (c != n) continue;
      std::uint32_t q = delta;
      for (std::uint32_t k = kBase;; k += kBase) {
        const std::uint32_t t = threshold(k, bias);
        if (q < t) break;
        out += digit_char(t + (q - t) % (kBase - t));
        q = (q - t) / (kBase - t);
      }
      out += digit_char(q);
      bias = adapt(delta, static_cast<std::uint32_t>(handled + 1), handled == basic);
      delta = 0;
      ++handled;
    }
    ++delta;
    ++n;
  }
  return out;
}

std::optional<std::u32string> punycode_decode(std::string_view label) {
  std::u32string out;
  const std::size_t dash = label.rfind('-');
  std::size_t in = 0;
  if (dash != std::string_view::npos) {
    for (char c : label.substr(0, dash)) {
      if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
      out += static_cast<char32_t>(c);
    }
    in = dash + 1;
  }
  std::uint32_t n = kInitialN, i = 0, bias = kInitialBias;
  while (in < label.size()) {
    const std::uint32_t old_i = i;
    std::uint32_t w = 1;
    for (std::uint32_t k = kBase;; k += kBase) {
      if (in >= label.size()) return std::nullopt;
      const std::optional<std::uint32_t> digit = digit_value(label[in++]);
      if (!digit || *digit > (kMax - i) / w) return std::nullopt;
      i += *digit * w;
      const std::uint32_t t = threshold(k, bias);
      if (*digit < t) break;
      if (w > kMax / (kBase - t)) return std::nullopt;
      w *= kBase - t;
    }
    const auto length = static_cast<std::uint32_t>(out.size() + 1);
    bias = adapt(i - old_i, length, old_i == 0);
    if (i / length > kMax - n) return std::nullopt;
    n += i / length;
    i %= length;
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
    out.insert(out.begin() + i, static_cast<char32_t>(n));
    ++i;
  }
  return out;
}

std::optional<Uts46Input> apply_uts46_updates(std::string_view domain, int attempt) {
  Uts46Input input;
  input.domain.reserve(domain.size());
  bool has_newly_valid = false;
  for_each_code_point(domain, [&](char32_t c, std::string_view) {
    has_newly_valid = has_newly_valid || c == kNewlyValid;
  });
  if (has_newly_valid) {
    // The attempt-th stand-in that the domain does not hold.
    int skip = attempt;
    for (char32_t candidate : kStandIns) {
      bool present = false;
      for_each_code_point(domain, [&](char32_t c, std::string_view) {
        present = present || c == candidate;
      });
      if (present) continue;
      if (skip-- == 0) {
        input.stand_in = candidate;
        break;
      }
    }
    if (input.stand_in == 0) return std::nullopt;
  } else if (attempt > 0) {
    return std::nullopt;
  }
  for_each_code_point(domain, [&](char32_t c, std::string_view bytes) {
    const char32_t mapped = newly_mapped(c);
    if (is_newly_ignored(c)) {
      // dropped
    } else if (c == kNewlyValid) {
      append_utf8(input.domain, input.stand_in);
      ++input.stand_ins;
    } else if (mapped != c) {
      append_utf8(input.domain, mapped);
    } else {
      input.domain.append(bytes);
    }
  });
  return input;
}

std::optional<std::string> finish_uts46_updates(std::string_view ascii, const Uts46Input& input) {
  if (input.stand_ins == 0) return std::string(ascii);
  std::string out;
  std::size_t found = 0;
  std::size_t start = 0;
  while (start <= ascii.size()) {
    std::size_t end = ascii.find('.', start);
    if (end == std::string_view::npos) end = ascii.size();
    const std::string_view label = ascii.substr(start, end - start);
    std::optional<std::u32string> decoded;
    if (starts_with_ace_prefix(label)) decoded = punycode_decode(label.substr(4));
    const std::size_t here =
        decoded ? static_cast<std::size_t>(std::count(decoded->begin(), decoded->end(),
                                                      input.stand_in))
                : 0;
    if (here == 0) {
      out.append(label);
    } else {
      std::replace(decoded->begin(), decoded->end(), input.stand_in, kNewlyValid);
      const std::optional<std::string> encoded = punycode_encode(*decoded);
      if (!encoded) return std::nullopt;
      out.append("xn--").append(*encoded);
      found += here;
    }
    if (end == ascii.size()) break;
    out += '.';
    start = end + 1;
  }
  if (found != input.stand_ins) return std::nullopt;
  return out;
}

}  // namespace orvane::url_detail
