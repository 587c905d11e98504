// SPDX-License-Identifier: MIT
#include "update/check/version.h"

#include <algorithm>
#include <limits>

namespace orvane {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool is_numeric(std::string_view identifier) {
  return !identifier.empty() && std::all_of(identifier.begin(), identifier.end(), is_digit);
}

// Names a character for an error description; bytes that are not printable
// ASCII are shown as hexadecimal so the message stays readable.
std::string describe_char(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 0x20 && byte < 0x7F) return std::string("'") + c + "'";
  static constexpr char kHex[] = "0123456789ABCDEF";
  return std::string("byte 0x") + kHex[byte >> 4] + kHex[byte & 0xF];
}

// A cursor over the input that builds error descriptions naming the
// position (counted from 1, as a reader counts).
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return text_[pos_]; }
  std::size_t pos() const { return pos_; }
  void advance() { ++pos_; }
  std::string_view slice(std::size_t from) const { return text_.substr(from, pos_ - from); }

  std::string unexpected(std::string_view while_parsing) const {
    if (at_end()) return "unexpected end of input while parsing " + std::string(while_parsing);
    return "unexpected character " + describe_char(peek()) + " at position " +
           std::to_string(pos_ + 1) + " while parsing " + std::string(while_parsing);
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

Result<std::uint64_t, std::string> read_number(Reader& reader, std::string_view what) {
  const std::string label = std::string(what) + " version number";
  if (reader.at_end() || !is_digit(reader.peek())) return reader.unexpected(label);
  const std::size_t start = reader.pos();
  std::uint64_t value = 0;
  bool overflow = false;
  while (!reader.at_end() && is_digit(reader.peek())) {
    const auto digit = static_cast<std::uint64_t>(reader.peek() - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflow = true;
    value = value * 10 + digit;
    reader.advance();
  }
  const std::string_view digits = reader.slice(start);
  if (digits.size() > 1 && digits.front() == '0') { return "invalid leading zero in " + label; }
  if (overflow) return "value of " + label + " exceeds the 64-bit range";
  return value;
}

// Reads dot-separated identifiers of a pre-release or build part. Pre-release
// identifiers that are all digits must not have leading zeros; build
// identifiers may.
Result<std::vector<std::string>, std::string> read_identifiers(Reader& reader, bool pre_release) {
  // A pre-release part ends at the '+' of a build part; a build part runs to
  // the end of the text.
  const auto at_stop = [&reader, pre_release] {
    return reader.at_end() || (pre_release && reader.peek() == '+');
  };
  const std::string_view label = pre_release ? "pre-release version" : "build metadata";
  std::vector<std::string> identifiers;
  while (true) {
    const std::size_t start = reader.pos();
    while (!reader.at_end() && is_identifier_char(reader.peek())) reader.advance();
    const std::string_view identifier = reader.slice(start);
    if (identifier.empty()) {
      if (at_stop() || reader.peek() == '.') { return "empty identifier in " + std::string(label); }
      return reader.unexpected(label);
    }
    if (pre_release && is_numeric(identifier) && identifier.size() > 1 &&
        identifier.front() == '0') {
      return "invalid leading zero in numeric pre-release identifier '" + std::string(identifier) +
             "'";
    }
    identifiers.emplace_back(identifier);
    if (at_stop()) return identifiers;
    if (reader.peek() != '.') return reader.unexpected(label);
    reader.advance();
  }
}

std::strong_ordering compare_numbers(std::uint64_t a, std::uint64_t b) { return a <=> b; }

// Compares digit strings by value: strip leading zeros, then the longer is
// larger, then character order decides.
std::strong_ordering compare_digit_values(std::string_view a, std::string_view b) {
  const auto strip = [](std::string_view s) {
    const std::size_t first = s.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view() : s.substr(first);
  };
  const std::string_view va = strip(a);
  const std::string_view vb = strip(b);
  if (va.size() != vb.size()) return va.size() <=> vb.size();
  return va.compare(vb) <=> 0;
}

// Orders two identifier lists. `build` switches on the tie-breaker rule for
// leading zeros, which never occur in pre-release identifiers.
std::strong_ordering compare_identifiers(const std::vector<std::string>& a,
                                         const std::vector<std::string>& b, bool build) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const bool a_numeric = is_numeric(a[i]);
    const bool b_numeric = is_numeric(b[i]);
    std::strong_ordering order = std::strong_ordering::equal;
    if (a_numeric && b_numeric) {
      order = compare_digit_values(a[i], b[i]);
      // At equal value the identifier with fewer leading zeros, which is the
      // shorter one, ranks lower.
      if (order == 0 && build) order = a[i].size() <=> b[i].size();
    } else if (a_numeric != b_numeric) {
      order = a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      order = a[i].compare(b[i]) <=> 0;
    }
    if (order != 0) return order;
  }
  return a.size() <=> b.size();
}

}  // namespace

Result<Version, std::string> parse_version(std::string_view text) {
  if (text.empty()) return std::string("empty string, expected a semver version");
  Reader reader(text);
  Version version;

  auto major = read_number(reader, "major");
  if (!major) return std::move(major).error();
  version.major = *major;
  if (reader.at_end() || reader.peek() != '.') return reader.unexpected("major version number");
  reader.advance();

  auto minor = read_number(reader, "minor");
  if (!minor) return std::move(minor).error();
  version.minor = *minor;
  if (reader.at_end() || reader.peek() != '.') return reader.unexpected("minor version number");
  reader.advance();

  auto patch = read_number(reader, "patch");
  if (!patch) return std::move(patch).error();
  version.patch = *patch;

  if (!reader.at_end() && reader.peek() != '-' && reader.peek() != '+') {
    return reader.unexpected("patch version number");
  }
  if (!reader.at_end() && reader.peek() == '-') {
    reader.advance();
    auto pre = read_identifiers(reader, /*pre_release=*/true);
    if (!pre) return std::move(pre).error();
    version.pre_release = std::move(pre).value();
  }
  if (!reader.at_end() && reader.peek() == '+') {
    reader.advance();
    auto build = read_identifiers(reader, /*pre_release=*/false);
    if (!build) return std::move(build).error();
    version.build = std::move(build).value();
  }
  return version;
}

std::string version_text(const Version& version) {
  std::string text = std::to_string(version.major) + '.' + std::to_string(version.minor) + '.' +
                     std::to_string(version.patch);
  const auto append = [&text](char lead, const std::vector<std::string>& identifiers) {
    if (identifiers.empty()) return;
    text += lead;
    for (std::size_t i = 0; i < identifiers.size(); ++i) {
      if (i > 0) text += '.';
      text += identifiers[i];
    }
  };
  append('-', version.pre_release);
  append('+', version.build);
  return text;
}

std::strong_ordering compare_versions(const Version& a, const Version& b) {
  if (auto order = compare_numbers(a.major, b.major); order != 0) return order;
  if (auto order = compare_numbers(a.minor, b.minor); order != 0) return order;
  if (auto order = compare_numbers(a.patch, b.patch); order != 0) return order;
  // A release ranks above its pre-releases.
  if (a.pre_release.empty() != b.pre_release.empty()) {
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (auto order = compare_identifiers(a.pre_release, b.pre_release, false); order != 0) {
    return order;
  }
  // The build part is left out of SemVer precedence; here it breaks the tie
  // so that a rebuilt release is still offered. No build part ranks lowest,
  // which the prefix rule gives for the empty list.
  return compare_identifiers(a.build, b.build, true);
}

}  // namespace orvane
