// SPDX-License-Identifier: MIT
#include "update/url_host.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include <idn2.h>

#include "update/url_percent.h"

namespace orvane::url_detail {
namespace {

// The explicit length 17 is needed because the literal begins with a NUL character; built from the
// bare literal, the view would stop there and be empty.
constexpr std::string_view kForbiddenHostCodePoints("\0\t\n\r #/:<>?@[\\]^|", 17);

bool is_forbidden_host_code_point(char c) {
  return kForbiddenHostCodePoints.find(c) != std::string_view::npos;
}

// Domain code points add every C0 control, '%' and DEL to the host set.
bool is_forbidden_domain_code_point(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return is_forbidden_host_code_point(c) || byte <= 0x1F || c == '%' || byte == 0x7F;
}

// Printable ASCII is quoted, anything else is shown in hex: a line feed gives "byte 0x0A", a space
// "byte 0x20".
std::string describe_byte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte > 0x20 && byte < 0x7F) return std::string("'") + c + "'";
  static constexpr char kHex[] = "0123456789ABCDEF";
  return std::string("byte 0x") + kHex[byte >> 4] + kHex[byte & 0xF];
}

// ---- IPv6 ------------------------------------------------------------------

using Ipv6Address = std::array<std::uint16_t, 8>;

// Follows the WHATWG IPv6 parser on input without its brackets: pieces fill from the left,
// compress records the piece index where "::" stood, and the pieces after it are shifted right at
// the end.
Result<Ipv6Address, HostError> parse_ipv6(std::string_view input) {
  const std::string invalid = "invalid IPv6 address";
  Ipv6Address address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  // at yields a NUL character past the end, so one-character lookahead never reads outside input.
  const auto at = [&input](std::size_t i) { return i < input.size() ? input[i] : '\0'; };
  const auto at_end = [&input](std::size_t i) { return i >= input.size(); };

  if (at(p) == ':' && !at_end(p)) {
    if (at(p + 1) != ':' || at_end(p + 1))
      return HostError{invalid + " (a leading ':' must be '::')"};
    p += 2;
    compress = ++piece;
  }
  while (!at_end(p)) {
    if (piece == 8) return HostError{invalid + " (more than eight pieces)"};
    if (input[p] == ':') {
      if (compress) return HostError{invalid + " (more than one '::')"};
      ++p;
      // Reached by the second colon of "::", the first having been consumed after the preceding
      // piece; piece advances again, so for "1::2" compress is 2 and address[1] stays zero.
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // At most four hex digits make a piece; a fifth falls through to the unexpected-character
    // error below.
    while (length < 4 && !at_end(p) && is_ascii_hex_digit(input[p])) {
      const char c = ascii_lower(input[p]);
      value = value * 16 + static_cast<unsigned>(is_ascii_digit(c) ? c - '0' : c - 'a' + 10);
      ++p;
      ++length;
    }
    if (!at_end(p) && input[p] == '.') {
      // An embedded IPv4 address fills the last two pieces.
      if (length == 0) return HostError{invalid + " (empty IPv4 part)"};
      // Rewinds over the digits just read as hex, so they are read again as the first decimal IPv4
      // number.
      p -= length;
      if (piece > 6) return HostError{invalid + " (IPv4 part too late)"};
      int numbers_seen = 0;
      while (!at_end(p)) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (input[p] == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return HostError{invalid + " (malformed IPv4 part)"};
          }
        }
        if (at_end(p) || !is_ascii_digit(input[p]))
          return HostError{invalid + " (malformed IPv4 part)"};
        while (!at_end(p) && is_ascii_digit(input[p])) {
          const auto number = static_cast<unsigned>(input[p] - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return HostError{invalid + " (leading zero in IPv4 part)"};
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return HostError{invalid + " (IPv4 part out of range)"};
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      // The loop runs to the end of input, so fewer than four numbers fail here and anything after
      // them fails inside the loop.
      if (numbers_seen != 4) return HostError{invalid + " (IPv4 part too short)"};
      break;
    }
    if (!at_end(p) && input[p] == ':') {
      ++p;
      // A single trailing ':' fails; a trailing "::" is handled by the compress branch on the next
      // pass.
      if (at_end(p)) return HostError{invalid + " (ends with ':')"};
    } else if (!at_end(p)) {
      return HostError{invalid + " (unexpected " + describe_byte(input[p]) + ")"};
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // Moves the pieces written after "::" to the end, last first. For "1::2": piece is 3, compress
    // 2, swaps 1, so address[2] = 2 trades with address[7], giving 1:0:0:0:0:0:0:2.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return HostError{invalid + " (fewer than eight pieces)"};
  }
  return address;
}

std::string serialize_ipv6(const Ipv6Address& address) {
  // The first longest run of two or more zero pieces becomes "::".
  std::optional<std::size_t> compress;
  // best starts at 1, so a single zero piece is never compressed; the strict > keeps the first of
  // equally long runs.
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      // At index 0 both colons are written; elsewhere the previous piece already appended its ':'.
      // [1,0,0,0,0,0,0,2] serializes as "[1::2]".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string piece;
    std::uint16_t value = address[i];
    // Hex digits are produced low to high and prepended, without leading zeros; the do-while
    // prints a zero piece as "0".
    do {
      piece.insert(piece.begin(), kHex[value & 0xF]);
      value = static_cast<std::uint16_t>(value >> 4);
    } while (value != 0);
    out += piece;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// ---- IPv4 ------------------------------------------------------------------

// Parses one dotted part: decimal, "0x" hexadecimal or "0" octal. Values
// saturate just above 2^32, which every caller refuses anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  // An empty part is not a number, but "0x" alone passes with value 0, since the loop then sees no
  // digits.
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : input) {
    unsigned digit = 0;
    if (is_ascii_digit(c)) {
      digit = static_cast<unsigned>(c - '0');
    } else if (radix == 16 && is_ascii_hex_digit(c)) {
      digit = static_cast<unsigned>(ascii_lower(c) - 'a' + 10);
    } else {
      return std::nullopt;
    }
    // Octal refuses 8 and 9, so "08" yields nullopt; hex letters in a decimal or octal part fail
    // just above.
    if (digit >= radix) return std::nullopt;
    value = value * radix + digit;
    // Clamping at 2^33 keeps value * radix within 64 bits however long the part is.
    if (value > (std::uint64_t{1} << 33)) value = std::uint64_t{1} << 33;
  }
  return value;
}

// Always yields at least one part: "a." gives "a" and "", an empty text gives one empty part.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, dot - start));
    start = dot + 1;
  }
}

// Decides whether the host goes to the IPv4 parser: a trailing empty label is dropped unless it is
// the only one, then the last label counts if it is all decimal digits or parses as an IPv4
// number. "example.1" and "foo.0x" qualify, "example.com" does not.
bool ends_in_a_number(std::string_view domain) {
  std::vector<std::string_view> parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && is_ascii_digit(c);
    if (digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

Result<std::string, HostError> parse_ipv4(std::string_view input) {
  std::vector<std::string_view> parts = split_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return HostError{"invalid IPv4 address (more than four parts)"};
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    const auto number = parse_ipv4_number(part);
    if (!number) {
      return HostError{"invalid IPv4 address (bad number '" + std::string(part) + "')"};
    }
    numbers.push_back(*number);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return HostError{"invalid IPv4 address (part above 255)"};
  }
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return HostError{"invalid IPv4 address (last part too large)"};
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) { address += numbers[i] << (8 * (3 - i)); }
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out += '.';
  }
  return out;
}

// ---- Domains ---------------------------------------------------------------

struct FreeDeleter {
  // Lets unique_ptr release the buffer that idn2_lookup_u8 hands back.
  void operator()(char* p) const { std::free(p); }
};

// Splits at the label separators that UTS #46 maps to ".": full stop,
// ideographic full stop, fullwidth full stop, halfwidth ideographic full stop.
std::vector<std::string_view> split_labels(std::string_view domain) {
  // Each wide separator is matched by its UTF-8 byte sequence, and its length moves i past the
  // whole separator.
  static constexpr std::string_view kWideDots[] = {"\xE3\x80\x82", "\xEF\xBC\x8E", "\xEF\xBD\xA1"};
  std::vector<std::string_view> labels;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < domain.size()) {
    std::size_t separator = 0;
    if (domain[i] == '.') {
      separator = 1;
    } else {
      for (std::string_view dot : kWideDots) {
        if (domain.substr(i, dot.size()) == dot) separator = dot.size();
      }
    }
    if (separator == 0) {
      ++i;
      continue;
    }
    labels.push_back(domain.substr(start, i - start));
    i += separator;
    start = i;
  }
  // The text after the last separator is always pushed, so a trailing separator yields a final
  // empty label.
  labels.push_back(domain.substr(start));
  return labels;
}

// Returns the libidn2 status code on failure; owned takes the output pointer before the status is
// checked, so it is freed on both paths.
Result<std::string, int> idn2_label(const std::string& label, int flags) {
  char* raw = nullptr;
  const int rc = idn2_lookup_u8(reinterpret_cast<const std::uint8_t*>(label.c_str()),
                                reinterpret_cast<std::uint8_t**>(&raw), flags);
  std::unique_ptr<char, FreeDeleter> owned(raw);
  if (rc != IDN2_OK) return rc;
  return std::string(owned.get());
}

// True when `label` holds a code point that UTS #46 treats differently in
// transitional processing: sharp s (and capital sharp s), final sigma, and
// the zero-width joiners.
bool has_deviation_character(std::string_view label) {
  static constexpr std::string_view kDeviations[] = {"\xC3\x9F", "\xE1\xBA\x9E", "\xCF\x82",
                                                     "\xE2\x80\x8C", "\xE2\x80\x8D"};
  for (std::string_view deviation : kDeviations) {
    if (label.find(deviation) != std::string_view::npos) return true;
  }
  return false;
}

// UTS #46 ToASCII of one label, non-transitional, through libidn2.
//
// libidn2 validates labels by IDNA2008, which refuses symbols such as
// U+2603 that UTS #46 keeps as valid. Its transitional mode skips that
// test, and for a label without deviation characters transitional and
// non-transitional mapping give the same result, so such a label is tried
// again in transitional mode.
Result<std::string, HostError> idna_label_to_ascii(std::string_view label) {
  // The copy supplies the NUL-terminated string that idn2_lookup_u8 reads.
  const std::string text(label);
  auto converted = idn2_label(text, IDN2_NONTRANSITIONAL);
  // Other failures, and labels with a deviation character, keep the non-transitional error.
  if (!converted && converted.error() == IDN2_DISALLOWED && !has_deviation_character(label)) {
    converted = idn2_label(text, IDN2_TRANSITIONAL);
  }
  if (!converted) {
    return HostError{"invalid international domain name label (" +
                     std::string(idn2_strerror(converted.error())) + ")"};
  }
  return std::move(converted).value();
}

// Domain to ASCII with beStrict false: CheckHyphens, UseSTD3ASCIIRules and
// VerifyDnsLength off, so ASCII labels pass through lower-cased; labels
// with other code points, and "xn--" labels, go through IDNA processing.
Result<std::string, HostError> domain_to_ascii(std::string_view domain) {
  std::string result;
  bool first = true;
  for (std::string_view label : split_labels(domain)) {
    // Labels are rejoined with '.', so a wide separator comes out as a plain full stop.
    if (!first) result += '.';
    first = false;
    bool ascii = true;
    for (char c : label) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    // Checked before either branch: a label handed by c_str to libidn2 would end at the NUL.
    if (label.find('\0') != std::string_view::npos) {
      return HostError{"forbidden domain code point byte 0x00 in host"};
    }
    if (ascii) {
      std::string lowered;
      for (char c : label) lowered += ascii_lower(c);
      // An "xn--" label is only checked by IDNA processing; its lower-cased form is kept, not the
      // converted one.
      if (lowered.rfind("xn--", 0) == 0) {
        auto checked = idna_label_to_ascii(lowered);
        if (!checked) return std::move(checked).error();
      }
      result += lowered;
    } else {
      auto converted = idna_label_to_ascii(label);
      if (!converted) return std::move(converted).error();
      result += *converted;
    }
  }
  if (result.empty()) return HostError{"empty host after IDNA processing"};
  // ASCII labels reach this point unchecked, so a space or '%' in one fails here.
  for (char c : result) {
    if (is_forbidden_domain_code_point(c)) {
      return HostError{"forbidden domain code point " + describe_byte(c) + " in host"};
    }
  }
  return result;
}

// Opaque hosts refuse only the host set, so '%' and non-ASCII bytes pass; the rest is
// percent-encoded with the C0-control set.
Result<std::string, HostError> parse_opaque_host(std::string_view input) {
  for (char c : input) {
    if (is_forbidden_host_code_point(c)) {
      return HostError{"forbidden host code point " + describe_byte(c) + " in host"};
    }
  }
  std::string out;
  append_encoded(out, input, EncodeSet::C0Control);
  return out;
}

}  // namespace

Result<std::string, HostError> parse_host(std::string_view input, bool is_opaque) {
  // A bracketed host is always IPv6 and comes back re-serialized in brackets: "[0:0::1]" becomes
  // "[::1]".
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) {
      return HostError{"invalid IPv6 address (missing ']')"};
    }
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::move(address).error();
    return serialize_ipv6(*address);
  }
  if (is_opaque) return parse_opaque_host(input);
  // Percent-decoding comes first, so "%41" reaches IDNA processing as 'A' and is lower-cased
  // there.
  const std::string domain = to_well_formed_utf8(percent_decode(input));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::move(ascii).error();
  // The IPv4 test runs on the ASCII result, so an upper-case "0X" has already been lower-cased.
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return std::move(ascii).value();
}

}  // namespace orvane::url_detail
