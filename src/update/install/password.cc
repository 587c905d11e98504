// SPDX-License-Identifier: MIT
#include "update/install/password.h"

#include <string.h>

#include <algorithm>
#include <cstdint>

#include "update/install/process.h"

namespace orvane {
namespace {

void wipe(std::string& text) {
  // capacity() covers the short-string buffer as well as a heap one.
  explicit_bzero(text.data(), text.capacity());
  text.clear();
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The number of bytes a lead byte announces, and the allowed range of the
// second byte (the ranges that exclude overlong forms, surrogates and code
// points above U+10FFFF). 0: not a lead byte.
struct LeadInfo {
  int length;
  unsigned char second_low;
  unsigned char second_high;
};

LeadInfo lead_info(unsigned char b) {
  if (b < 0x80) return {1, 0, 0};
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

bool is_unicode_whitespace(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 ||
         cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
         cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// Decodes the valid UTF-8 sequence starting at `pos`; sets `length`.
std::uint32_t decode_at(std::string_view text, std::size_t pos, std::size_t& length) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char b = byte(pos);
  if (b < 0x80) {
    length = 1;
    return b;
  }
  int n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  std::uint32_t cp = b & (0x7F >> n);
  for (int i = 1; i < n && pos + i < text.size(); ++i) cp = (cp << 6) | (byte(pos + i) & 0x3F);
  length = static_cast<std::size_t>(n);
  return cp;
}

}  // namespace

SecretString::~SecretString() { wipe(text_); }

void SecretString::append(std::string_view bytes) {
  if (text_.size() + bytes.size() > text_.capacity()) {
    // Grow by hand so the old buffer is wiped rather than freed with the
    // secret in it.
    std::string bigger;
    bigger.reserve(std::max(text_.capacity() * 2, text_.size() + bytes.size()));
    bigger.append(text_);
    wipe(text_);
    text_.swap(bigger);
  }
  text_.append(bytes);
}

void SecretString::assign(std::string_view bytes) {
  clear();
  append(bytes);
}

void SecretString::clear() {
  explicit_bzero(text_.data(), text_.size());
  text_.clear();
}

void append_utf8_lossy(std::string_view bytes, SecretString& out) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    LeadInfo lead = lead_info(at(pos));
    if (lead.length == 0) {
      out.append(kReplacement);
      ++pos;
      continue;
    }
    // Count how many bytes of the announced sequence are valid; a shortfall
    // replaces exactly that maximal subpart.
    std::size_t valid = 1;
    while (valid < static_cast<std::size_t>(lead.length) && pos + valid < bytes.size()) {
      unsigned char next = at(pos + valid);
      unsigned char low = valid == 1 ? lead.second_low : 0x80;
      unsigned char high = valid == 1 ? lead.second_high : 0xBF;
      if (next < low || next > high) break;
      ++valid;
    }
    if (valid == static_cast<std::size_t>(lead.length)) {
      out.append(bytes.substr(pos, valid));
    } else {
      out.append(kReplacement);
    }
    pos += valid;
  }
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t length = 0;
    if (!is_unicode_whitespace(decode_at(text, begin, length))) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last code point.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t length = 0;
    if (!is_unicode_whitespace(decode_at(text, start, length))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool ask_password(const std::vector<std::string>& argv, SecretString& password,
                  const CancelToken* cancel) {
  // The prompt's own diagnostics (toolkit warnings) are not wanted; only its
  // standard output is the answer.
  auto child = Child::spawn(argv, ChildStreams{ChildStream::Inherit, ChildStream::Pipe,
                                               ChildStream::Null},
                            cancel);
  if (!child) return false;
  SecretString raw;
  auto read = child->read_stdout([&raw](std::string_view piece) { raw.append(piece); });
  auto exit = child->wait();
  if (!read || !exit || !exit->success()) return false;
  SecretString decoded;
  append_utf8_lossy(raw.view(), decoded);
  password.assign(trim_unicode_whitespace(decoded.view()));
  return true;
}

}  // namespace orvane
