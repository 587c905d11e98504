// SPDX-License-Identifier: MIT
#include "update/signature/minisign_base64.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace orvane {
namespace {

// Marks a byte outside the alphabet; symbol values run only from 0 to 63, so 0xFF never collides
// with one.
constexpr unsigned char kNotSymbol = 0xFF;

// Built at compile time into kSymbolValue: all 256 byte values start as kNotSymbol, then each
// alphabet character gets its position, 'A' 0 through '/' 63.
constexpr std::array<unsigned char, 256> make_symbol_table() {
  std::array<unsigned char, 256> table{};
  for (auto& entry : table) entry = kNotSymbol;
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<unsigned char>(i);
  }
  return table;
}

constexpr std::array<unsigned char, 256> kSymbolValue = make_symbol_table();

// The cast keeps a negative char inside the table, indexing it by its byte value.
unsigned char symbol_value(char c) { return kSymbolValue[static_cast<unsigned char>(c)]; }

std::string invalid_symbol(unsigned char byte, std::size_t offset) {
  return "Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(offset) + ".";
}

// Appends the bytes of a final group of 2 to 4 symbol values. Returns false
// when the bits of the last symbol that carry no data are not zero.
bool append_final_group(const unsigned char* values, std::size_t count,
                        std::vector<unsigned char>& out) {
  std::uint32_t bits = 0;
  for (std::size_t i = 0; i < count; ++i) bits = (bits << 6) | values[i];
  // Worked case: values 16,16 (from "QQ") give bits 0x410; bytes = 12/8 = 1 and spare = 4, the low
  // four bits are 0, and 0x410 >> 4 yields the single byte 0x41. With count 4, spare is 0 and the
  // mask is empty, so the test always passes.
  const std::size_t bytes = count * 6 / 8;
  const std::size_t spare = count * 6 - bytes * 8;
  if ((bits & ((std::uint32_t{1} << spare) - 1)) != 0) return false;
  bits >>= spare;
  for (std::size_t i = bytes; i > 0; --i) {
    out.push_back(static_cast<unsigned char>(bits >> (8 * (i - 1))));
  }
  return true;
}

// Packs four 6-bit values into 24 bits and emits three bytes; callers have already rejected
// kNotSymbol, so no value exceeds 63.
void append_full_group(const unsigned char* values, std::vector<unsigned char>& out) {
  const std::uint32_t bits = (std::uint32_t{values[0]} << 18) | (std::uint32_t{values[1]} << 12) |
                             (std::uint32_t{values[2]} << 6) | values[3];
  out.push_back(static_cast<unsigned char>(bits >> 16));
  out.push_back(static_cast<unsigned char>(bits >> 8));
  out.push_back(static_cast<unsigned char>(bits));
}

}  // namespace

Result<std::vector<unsigned char>, std::string> decode_base64_strict(std::string_view text) {
  const std::size_t length = text.size();
  const std::size_t remainder = length % 4;

  // A stray last character (most often a trailing line break) is the usual
  // reason for a length that leaves one symbol over; name it rather than the
  // length.
  if (remainder == 1) {
    const char last = text[length - 1];
    if (last != '=' && symbol_value(last) == kNotSymbol) {
      return invalid_symbol(static_cast<unsigned char>(last), length - 1);
    }
  }

  // The final group (the partial one, or the last full one) may hold padding;
  // every group before it must be four symbols.
  const std::size_t final_start = remainder != 0 ? length - remainder : (length >= 4 ? length - 4 : 0);
  std::vector<unsigned char> out;
  // Valid text has a length divisible by 4, so length / 4 * 3 bounds its output.
  out.reserve(length / 4 * 3);
  unsigned char values[4];
  // Every group before final_start is decoded as four plain symbols, so an "=" there fails as an
  // invalid symbol; with length 8 and no remainder, final_start is 4 and only the first group runs
  // here.
  for (std::size_t group = 0; group < final_start; group += 4) {
    for (std::size_t i = 0; i < 4; ++i) {
      values[i] = symbol_value(text[group + i]);
      if (values[i] == kNotSymbol) {
        return invalid_symbol(static_cast<unsigned char>(text[group + i]), group + i);
      }
    }
    append_full_group(values, out);
  }

  // State of the final group: decoded symbols, count of "=", where the first "=" stood (for the
  // error text) and the last symbol's byte.
  std::size_t symbols = 0;
  std::size_t pads = 0;
  std::size_t first_pad = 0;
  unsigned char last_symbol = 0;
  for (std::size_t offset = final_start; offset < length; ++offset) {
    const char c = text[offset];
    if (c == '=') {
      // Padding can only stand in the last two places of a group.
      if (offset - final_start < 2) return invalid_symbol('=', offset);
      if (pads == 0) first_pad = offset;
      ++pads;
      continue;
    }
    // A symbol after padding is blamed on the first "=", not on the symbol.
    if (pads > 0) return invalid_symbol('=', first_pad);
    const unsigned char value = symbol_value(c);
    if (value == kNotSymbol) return invalid_symbol(static_cast<unsigned char>(c), offset);
    values[symbols++] = value;
    last_symbol = static_cast<unsigned char>(c);
  }
  // One symbol carries only 6 bits, less than a byte; an empty text passes here and yields an
  // empty vector.
  if (length > 0 && symbols < 2) return "Invalid input length: " + std::to_string(length);
  if ((symbols + pads) % 4 != 0) return std::string("Invalid padding");
  // The reported offset is that of the last symbol, since symbols precede any padding in the final
  // group.
  if (symbols > 0 && !append_final_group(values, symbols, out)) {
    return "Invalid last symbol " + std::to_string(last_symbol) + ", offset " +
           std::to_string(final_start + symbols - 1) + ".";
  }
  return out;
}

std::optional<std::vector<unsigned char>> decode_base64_line(std::string_view line) {
  // Counts the leading run of alphabet characters; whatever follows must be exactly the padding
  // checked below.
  std::size_t symbols = 0;
  while (symbols < line.size() && symbol_value(line[symbols]) != kNotSymbol) ++symbols;
  const std::size_t remainder = symbols % 4;
  if (remainder == 1) return std::nullopt;
  const std::string_view required_padding = remainder == 2 ? "==" : remainder == 3 ? "=" : "";
  // Exact match: "QQ==" passes, "QQ=" or "QQ== " fail, and with remainder 0 the line must end
  // right after the symbols.
  if (line.substr(symbols) != required_padding) return std::nullopt;

  std::vector<unsigned char> out;
  out.reserve(symbols / 4 * 3 + 2);
  unsigned char values[4];
  const std::size_t full_end = symbols - remainder;
  for (std::size_t group = 0; group < full_end; group += 4) {
    // No kNotSymbol check is needed: the counting loop already proved every character before
    // symbols is in the alphabet.
    for (std::size_t i = 0; i < 4; ++i) values[i] = symbol_value(line[group + i]);
    append_full_group(values, out);
  }
  if (remainder != 0) {
    for (std::size_t i = 0; i < remainder; ++i) values[i] = symbol_value(line[full_end + i]);
    if (!append_final_group(values, remainder, out)) return std::nullopt;
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  const std::size_t size = bytes.size();
  while (i < size) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t continuation;
    // Only the first continuation byte has a narrowed range; low and high tighten it for E0, ED,
    // F0 and F4 leads.
    unsigned char low = 0x80;  // allowed range of the first continuation byte
    unsigned char high = 0xBF;
    // Lead bytes 0xC0, 0xC1 and 0xF5 to 0xFF, and bare continuation bytes 0x80 to 0xBF, fall to
    // the final else and fail.
    if (lead >= 0xC2 && lead <= 0xDF) {
      continuation = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      continuation = 2;
      if (lead == 0xE0) low = 0xA0;   // overlong
      if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      continuation = 3;
      if (lead == 0xF0) low = 0x90;   // overlong
      if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
      return false;
    }
    // Counts only the bytes after the lead, so a sequence cut off by the end of input fails before
    // any read past it.
    if (size - i - 1 < continuation) return false;
    const auto first = static_cast<unsigned char>(bytes[i + 1]);
    if (first < low || first > high) return false;
    for (std::size_t k = 2; k <= continuation; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      if (next < 0x80 || next > 0xBF) return false;
    }
    i += continuation + 1;
  }
  return true;
}

}  // namespace orvane
