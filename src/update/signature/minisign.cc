// SPDX-License-Identifier: MIT
#include "update/signature/minisign.h"

#include <algorithm>
#include <optional>

#include "update/signature/minisign_base64.h"

namespace orvane {
namespace {

// Parses the text of minisign public-key and signature files into fixed-size parts.
// read_minisign_lines splits the text into only as many lines as are needed. decode_record turns
// one base64 line into exactly the expected number of bytes, and take copies fields out at fixed
// offsets: a two-byte algorithm tag, an 8-byte key id, then the key or the signature. Every layout
// fault becomes MalformedSignatureData, and the algorithm tag is judged only after the layout
// checks pass.
constexpr std::string_view kTrustedCommentPrefix = "trusted comment: ";
constexpr std::size_t kPublicKeyRecordSize = 2 + 8 + 32;
constexpr std::size_t kSignatureRecordSize = 2 + 8 + 64;
constexpr std::size_t kGlobalSignatureSize = 64;

UpdateError malformed() {
  return UpdateError::make(UpdateErrorKind::MalformedSignatureData,
                           "Invalid encoding in minisign data");
}

UpdateError unsupported() {
  return UpdateError::make(UpdateErrorKind::UnsupportedSignatureAlgorithm,
                           "This signature algorithm is not supported by this implementation");
}

// Decodes a base64 line that must hold exactly `size` bytes.
std::optional<std::vector<unsigned char>> decode_record(std::string_view line, std::size_t size) {
  auto bytes = decode_base64_line(line);
  // A decoding failure and a wrong length both give nullopt, so callers report a single malformed
  // fault. A 41-byte key record, for example, is rejected before any offset is read.
  if (!bytes || bytes->size() != size) return std::nullopt;
  return bytes;
}

template <std::size_t N>
std::array<unsigned char, N> take(const std::vector<unsigned char>& bytes, std::size_t offset) {
  std::array<unsigned char, N> out{};
  // There is no bounds check here: offset + N must not pass bytes.size(). The callers rely on the
  // length decode_record already fixed, e.g. take<64>(record, 10) on a 74-byte signature record
  // reads bytes 10 to 73.
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), N, out.begin());
  return out;
}

}  // namespace

std::vector<std::string_view> read_minisign_lines(std::string_view text, std::size_t max_lines) {
  std::vector<std::string_view> lines;
  // Stops after max_lines, so the rest of the file is never scanned. Empty text, or text ending in
  // a line feed, adds no trailing empty line: "a\n" gives just "a".
  while (!text.empty() && lines.size() < max_lines) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      lines.push_back(text);
      break;
    }
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    text.remove_prefix(end + 1);
  }
  return lines;
}

UpdateResult<MinisignPublicKey> parse_minisign_public_key(std::string_view file_text) {
  const auto lines = read_minisign_lines(file_text, 2);
  if (lines.size() < 2) return malformed();
  const auto record = decode_record(lines[1], kPublicKeyRecordSize);
  if (!record) return malformed();
  // A key accepts both the "Ed" and the "ED" tag; only the signature record decides the mode.
  if ((*record)[0] != 'E' || ((*record)[1] != 'd' && (*record)[1] != 'D')) return unsupported();
  MinisignPublicKey key;
  key.key_id = take<8>(*record, 2);
  key.key = take<32>(*record, 10);
  return key;
}

UpdateResult<MinisignSignature> parse_minisign_signature(std::string_view file_text) {
  const auto lines = read_minisign_lines(file_text, 4);
  if (lines.size() < 4) return malformed();
  const auto record = decode_record(lines[1], kSignatureRecordSize);
  if (!record) return malformed();
  if (!lines[2].starts_with(kTrustedCommentPrefix)) return malformed();
  const auto global_signature = decode_record(lines[3], kGlobalSignatureSize);
  if (!global_signature) return malformed();

  // The algorithm is judged only once the whole layout is known to be sound,
  // so a damaged file is reported as damaged rather than as unsupported.
  MinisignSignature signature;
  // Only the case of the second tag byte separates signing the bytes ("Ed") from signing their
  // digest ("ED").
  if ((*record)[0] == 'E' && (*record)[1] == 'd') {
    signature.mode = SignatureMode::Legacy;
  } else if ((*record)[0] == 'E' && (*record)[1] == 'D') {
    signature.mode = SignatureMode::Hashed;
  } else {
    return unsupported();
  }
  signature.key_id = take<8>(*record, 2);
  signature.signature = take<64>(*record, 10);
  // Only the prefix has to go here, since read_minisign_lines already dropped any carriage return.
  signature.trusted_comment = std::string(lines[2].substr(kTrustedCommentPrefix.size()));
  signature.global_signature = take<kGlobalSignatureSize>(*global_signature, 0);
  return signature;
}

}  // namespace orvane
