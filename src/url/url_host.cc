// SPDX-License-Identifier: MIT
#include "url/url_host.h"

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include <unicode/uidna.h>
#include <unicode/utypes.h>

#include "url/icu_library.h"
#include "url/url_percent.h"
#include "url/uts46_update.h"

namespace orvane::url_detail {
namespace {

// Defined with an explicit length of 17 because the list starts with a NUL byte; built from the
// bare literal, the view would stop at that first '\0' and hold nothing.
constexpr std::string_view kForbiddenHostCodePoints("\0\t\n\r #/:<>?@[\\]^|", 17);

bool is_forbidden_host_code_point(char c) {
  return kForbiddenHostCodePoints.find(c) != std::string_view::npos;
}

// The domain set is the host set plus every C0 control (0x00 to 0x1F), '%' and DEL (0x7F), so a
// percent sign or control byte that survives decoding and IDNA still refuses the host.
bool is_forbidden_domain_code_point(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return is_forbidden_host_code_point(c) || byte <= 0x1F || c == '%' || byte == 0x7F;
}

// Prepends one upper-case digit per nibble, starting from the lowest, so 0x1A gives "1A"; the
// do-while makes zero give "0" rather than "".
std::string to_hex(std::uint32_t value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  do {
    out.insert(out.begin(), kHex[value & 0xF]);
    value >>= 4;
  } while (value != 0);
  return out;
}

// Printable ASCII is quoted, as in "'#'"; anything else is padded to two hex digits, so a tab
// becomes "byte 0x09". A char never exceeds 0xFF, so the padding count never goes negative.
std::string describe_byte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte > 0x20 && byte < 0x7F) return std::string("'") + c + "'";
  const std::string hex = to_hex(byte);
  return "byte 0x" + std::string(2 - hex.size(), '0') + hex;
}

// ---- IPv6 ------------------------------------------------------------------

using Ipv6Address = std::array<std::uint16_t, 8>;

// The at() helper returns '\0' past the end, and at_end() separates that from a real NUL. compress
// holds the piece index just after "::". For "::1", compress is 1 and the 1 lands in piece 1; the
// swap step at the end then moves it to piece 7.
Result<Ipv6Address, HostError> parse_ipv6(std::string_view input) {
  const std::string invalid = "invalid IPv6 address";
  Ipv6Address address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const auto at = [&input](std::size_t i) { return i < input.size() ? input[i] : '\0'; };
  const auto at_end = [&input](std::size_t i) { return i >= input.size(); };

  // A leading colon is accepted only as the start of "::"; after skipping both colons, piece 0 is
  // left as zero.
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
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && !at_end(p) && is_ascii_hex_digit(input[p])) {
      const char c = ascii_lower(input[p]);
      value = value * 16 + static_cast<unsigned>(is_ascii_digit(c) ? c - '0' : c - 'a' + 10);
      ++p;
      ++length;
    }
    if (!at_end(p) && input[p] == '.') {
      // An embedded IPv4 address fills the last two pieces.
      if (length == 0) return HostError{invalid + " (empty IPv4 part)"};
      p -= length;
      // The dotted part needs two free pieces, so it must start at piece 6 or earlier.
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
        // Each decimal number shifts the current piece left by one byte; every second number
        // completes a piece.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return HostError{invalid + " (IPv4 part too short)"};
      break;
    }
    // A colon that follows a piece must be followed by something else; only "::" may end the
    // address, and that case is handled by the colon branch at the top of the loop.
    if (!at_end(p) && input[p] == ':') {
      ++p;
      if (at_end(p)) return HostError{invalid + " (ends with ':')"};
    } else if (!at_end(p)) {
      return HostError{invalid + " (unexpected " + describe_byte(input[p]) + ")"};
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  // Moves the pieces written after "::" to the end of the array, last piece first, so the zero
  // pieces between them form the compressed run. Without "::", exactly eight pieces are required.
  if (compress) {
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

// best starts at 1, so only runs of two or more zeros are compressed. The strict '>' keeps the
// first of two equal runs. Example: 1:0:0:0:0:0:0:1 serializes as "[1::1]".
std::string serialize_ipv6(const Ipv6Address& address) {
  // The first longest run of two or more zero pieces becomes "::".
  std::optional<std::size_t> compress;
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
      // At index 0 no colon precedes the run, so it needs both colons; elsewhere the previous
      // piece already wrote one.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string piece;
    std::uint16_t value = address[i];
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
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  // "0x" or "0X" selects hexadecimal, and a bare "0x" stays valid as 0 because the digit loop then
  // never runs. A longer number starting with '0' is octal, so "010" is 8. A single "0" stays
  // decimal.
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
    // A digit outside the radix, such as '8' in octal, refuses the part.
    if (digit >= radix) return std::nullopt;
    value = value * radix + digit;
    // Clamping at 2^33 keeps value * 16 from overflowing uint64 however many digits follow.
    if (value > (std::uint64_t{1} << 33)) value = std::uint64_t{1} << 33;
  }
  return value;
}

// Always returns at least one part; "a..b" gives "a", "", "b", and a trailing dot gives an empty
// last part.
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
  // Only one trailing dot is forgiven. Any other empty part fails parse_ipv4_number, so "1..2" is
  // refused.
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

struct IdnaCloser {
  // Holds the uidna_close resolved from the loaded library, because no ICU symbol can be
  // referenced directly.
  decltype(&uidna_close) close;
  void operator()(UIDNA* idna) const { close(idna); }
};
using IdnaPtr = std::unique_ptr<UIDNA, IdnaCloser>;

// UTS #46 with the URL Standard's options for "domain to ASCII" (beStrict
// false): CheckBidi and CheckJoiners on, nontransitional processing (so "ß"
// stays "ß" and becomes "xn--zca"), UseSTD3ASCIIRules off. CheckHyphens and
// VerifyDnsLength are off as well; ICU always runs those checks, so their
// error bits are ignored below instead.
constexpr std::uint32_t kIdnaOptions = UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                       UIDNA_NONTRANSITIONAL_TO_ASCII |
                                       UIDNA_NONTRANSITIONAL_TO_UNICODE;

// The error bits of the checks that CheckHyphens and VerifyDnsLength turn
// off. Every other bit (disallowed code points, bad Punycode, Bidi, joiners,
// leading combining marks) refuses the domain.
constexpr std::uint32_t kIgnoredIdnaErrors =
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4 |
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

// Names each known bit in table order; a set of bits that matches none of them is shown in hex so
// the message is never empty.
std::string describe_idna_errors(std::uint32_t errors) {
  struct Reason {
    std::uint32_t bit;
    const char* text;
  };
  static constexpr Reason kReasons[] = {
      {UIDNA_ERROR_DISALLOWED, "disallowed code point"},
      {UIDNA_ERROR_PUNYCODE, "invalid Punycode"},
      {UIDNA_ERROR_INVALID_ACE_LABEL, "invalid xn-- label"},
      {UIDNA_ERROR_LEADING_COMBINING_MARK, "label starts with a combining mark"},
      {UIDNA_ERROR_BIDI, "breaks the Bidi rule"},
      {UIDNA_ERROR_CONTEXTJ, "misplaced zero-width joiner"},
      {UIDNA_ERROR_LABEL_HAS_DOT, "label contains a dot"},
  };
  std::string text;
  for (const Reason& reason : kReasons) {
    if ((errors & reason.bit) == 0) continue;
    if (!text.empty()) text += ", ";
    text += reason.text;
  }
  if (text.empty()) text = "IDNA error bits 0x" + to_hex(errors);
  return "invalid international domain name (" + text + ")";
}

// UTS #46 ToASCII of a whole domain name through ICU, the library browsers
// use. The whole name goes in at once: the Bidi rule applies to the domain
// name, not to each label alone. `icu` null means the process's ICU, looked
// for only now, so that ASCII hosts never need one.
Result<std::string, HostError> uts46_to_ascii(std::string_view domain, const IcuLibrary* icu) {
  // The cap keeps the input length, and the output buffer of size + 64, within the int32_t lengths
  // that the ICU call takes.
  if (domain.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() / 8)) {
    return HostError{"host too long for IDNA processing"};
  }
  // The process-wide library is looked up only when this function is reached, so ASCII hosts never
  // trigger a library search.
  const IcuLibrary& library = icu != nullptr ? *icu : process_icu_library();
  if (!library.loaded()) {
    return HostError{"cannot process an international domain name: " + library.error()};
  }
  const IcuFunctions& f = library.functions();
  UErrorCode status = U_ZERO_ERROR;
  const IdnaPtr idna(f.open_uts46(kIdnaOptions, &status), IdnaCloser{f.close});
  if (U_FAILURE(status)) {
    return HostError{std::string("cannot start IDNA processing (") + f.error_name(status) + ")"};
  }
  const auto length = static_cast<std::int32_t>(domain.size());
  // Most names come out no longer than they went in plus a few "xn--"
  // prefixes; a longer result is measured first and converted again.
  std::string out(domain.size() + 64, '\0');
  // On overflow, the first call returns the needed length in written, so the buffer is resized to
  // exactly that and the conversion runs again. A failure on the second attempt returns through
  // the U_FAILURE check.
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const std::int32_t written =
        f.name_to_ascii_utf8(idna.get(), domain.data(), length, out.data(),
                             static_cast<std::int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.assign(static_cast<std::size_t>(written), '\0');
      continue;
    }
    if (U_FAILURE(status)) {
      return HostError{std::string("IDNA processing failed (") + f.error_name(status) + ")"};
    }
    // The hyphen and length bits are masked off here, because ICU reports them even though the
    // options leave those checks off.
    const std::uint32_t errors = info.errors & ~kIgnoredIdnaErrors;
    if (errors != 0) return HostError{describe_idna_errors(errors)};
    // Trims the unused tail of the buffer, since written counts only the bytes produced.
    out.resize(static_cast<std::size_t>(written));
    return out;
  }
  return HostError{"IDNA processing failed (result size changed)"};
}

bool is_ascii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Domain to ASCII with beStrict false. An ASCII domain is only lower-cased,
// "xn--" labels included, as the URL Standard has done since mid-2026: such a
// host is taken as it is written even where its Punycode is not valid. Any
// other domain goes through UTS #46 as a whole. Either result must be
// non-empty and free of forbidden domain code points.
Result<std::string, HostError> domain_to_ascii(std::string_view domain, const IcuLibrary* icu) {
  std::string result;
  if (is_ascii(domain)) {
    result.reserve(domain.size());
    for (char c : domain) result += ascii_lower(c);
  } else {
    // Normally one pass; another only when the domain's own Punycode held
    // the stand-in that the update step chose.
    std::optional<std::string> finished;
    // Each attempt passes its index to apply_uts46_updates; when finish_uts46_updates yields
    // nothing, the loop tries again with the next index.
    for (int attempt = 0; !finished; ++attempt) {
      std::optional<Uts46Input> input = apply_uts46_updates(domain, attempt);
      if (!input) {
        return HostError{"invalid international domain name (U+1806 beside all of its stand-ins)"};
      }
      auto converted = uts46_to_ascii(input->domain, icu);
      if (!converted) return std::move(converted).error();
      finished = finish_uts46_updates(*converted, *input);
    }
    result = std::move(*finished);
  }
  // Catches an empty input on the ASCII path too, and IDNA results that come out empty.
  if (result.empty()) return HostError{"empty host after IDNA processing"};
  for (char c : result) {
    if (is_forbidden_domain_code_point(c)) {
      return HostError{"forbidden domain code point " + describe_byte(c) + " in host"};
    }
  }
  return result;
}

// Unlike domains, '%' and controls outside the host set are allowed here; C0 controls are then
// percent-encoded rather than refused.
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

Result<std::string, HostError> parse_host_with(std::string_view input, bool is_opaque,
                                               const IcuLibrary* icu) {
  // Brackets are checked before is_opaque, so both special and opaque hosts can be IPv6 literals.
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) {
      return HostError{"invalid IPv6 address (missing ']')"};
    }
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::move(address).error();
    return serialize_ipv6(*address);
  }
  if (is_opaque) return parse_opaque_host(input);
  // Percent-decoding can yield ill-formed UTF-8, so it is repaired before IDNA sees it. The IPv4
  // check runs on the ASCII result, so full-width digits, which become ASCII digits under IDNA,
  // are parsed as an address too.
  const std::string domain = to_well_formed_utf8(percent_decode(input));
  auto ascii = domain_to_ascii(domain, icu);
  if (!ascii) return std::move(ascii).error();
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return std::move(ascii).value();
}

}  // namespace

// Uses the process ICU, and only when the host turns out to be a non-ASCII domain.
Result<std::string, HostError> parse_host(std::string_view input, bool is_opaque) {
  return parse_host_with(input, is_opaque, nullptr);
}

// Lets a caller supply its own IcuLibrary; the reference is used only during this call.
Result<std::string, HostError> parse_host(std::string_view input, bool is_opaque,
                                          const IcuLibrary& icu) {
  return parse_host_with(input, is_opaque, &icu);
}

}  // namespace orvane::url_detail
