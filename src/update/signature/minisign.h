// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "update/update_error.h"

namespace orvane {

// What a minisign signature covers: the package bytes themselves ("Ed") or
// their BLAKE2b-512 digest ("ED").
enum class SignatureMode { Legacy, Hashed };

using MinisignKeyId = std::array<unsigned char, 8>;

// A minisign public key; the untrusted comment of its file plays no part.
struct MinisignPublicKey {
  MinisignKeyId key_id{};
  std::array<unsigned char, 32> key{};
};

// A minisign signature file, read into its parts.
struct MinisignSignature {
  SignatureMode mode = SignatureMode::Hashed;
  MinisignKeyId key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;  // after "trusted comment: ", without the line end
  std::array<unsigned char, 64> global_signature{};
};

// The first `max_lines` lines of a minisign file: a line ends with a line
// feed, a carriage return right before it is dropped, and a last line
// without a line feed counts. Views point into `text`. Pure; thread: any.
std::vector<std::string_view> read_minisign_lines(std::string_view text, std::size_t max_lines);

// Reads the text of a minisign public key file (untrusted comment, then the
// base64 of the 42-byte key record; later lines ignored). Fails with
// MalformedSignatureData when a line is missing or the record does not decode
// to exactly 42 bytes, then UnsupportedSignatureAlgorithm unless the record
// starts with "Ed" or "ED". Pure; thread: any.
UpdateResult<MinisignPublicKey> parse_minisign_public_key(std::string_view file_text);

// Reads the text of a minisign signature file (untrusted comment, base64 of
// the 74-byte signature record, "trusted comment: " line, base64 of the
// 64-byte global signature; later lines ignored). Every layout fault is
// MalformedSignatureData; only a well-formed file whose record starts with
// neither "Ed" nor "ED" is UnsupportedSignatureAlgorithm. Pure; thread: any.
UpdateResult<MinisignSignature> parse_minisign_signature(std::string_view file_text);

}  // namespace orvane
