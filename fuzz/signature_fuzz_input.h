// SPDX-License-Identifier: MIT
// How the signature fuzz target reads an input, shared with the tests that
// replay the corpus: a fixed key pair and package, their minisign files, and
// the three shapes an input takes. The first input byte picks the shape:
//   0: the rest is a decoded signature file, checked against the fixed key
//      and package (so mutations reach the cryptography);
//   1: the rest is a decoded public key file, checked against the fixed
//      signature and package;
//   2: the rest is "signature text \0 public key text \0 package", raw.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <sodium.h>

#include "update/signature/signature.h"

namespace orvane::fuzz {

using Bytes = std::vector<unsigned char>;

inline std::string base64(std::string_view text) {
  std::string out(sodium_base64_encoded_len(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()),
                    text.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

inline std::string base64(const Bytes& bytes) {
  return base64(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// A key pair from a fixed seed, a package, and the minisign files of both.
struct Fixture {
  Bytes package;
  std::string key_file;
  std::string signature_file;
  std::string legacy_signature_file;
  std::string key_text;
  std::string signature_text;
};

inline std::string make_signature_file(const std::array<unsigned char, 64>& secret_key,
                                const Bytes& key_id, const Bytes& package, bool hashed) {
  Bytes message = package;
  if (hashed) {
    message.assign(crypto_generichash_BYTES_MAX, 0);
    crypto_generichash(message.data(), message.size(), package.data(), package.size(), nullptr, 0);
  }
  std::array<unsigned char, 64> signature{};
  crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(),
                       secret_key.data());
  Bytes record = {'E', static_cast<unsigned char>(hashed ? 'D' : 'd')};
  record.insert(record.end(), key_id.begin(), key_id.end());
  record.insert(record.end(), signature.begin(), signature.end());
  const std::string comment = hashed ? "timestamp:1700000000\tfile:orvane.deb\thashed"
                                     : "timestamp:1700000000\tfile:orvane.deb";
  Bytes global_message(signature.begin(), signature.end());
  global_message.insert(global_message.end(), comment.begin(), comment.end());
  std::array<unsigned char, 64> global{};
  crypto_sign_detached(global.data(), nullptr, global_message.data(), global_message.size(),
                       secret_key.data());
  return "untrusted comment: signature from minisign secret key\n" + base64(record) +
         "\ntrusted comment: " + comment + "\n" + base64(Bytes(global.begin(), global.end())) +
         "\n";
}

inline const Fixture& fixture() {
  static const Fixture built = [] {
    if (sodium_init() < 0) std::abort();
    Fixture f;
    constexpr std::string_view package("orvane fuzz package\n\x00\x01\xff", 23);
    f.package.assign(package.begin(), package.end());
    std::array<unsigned char, 32> seed;
    seed.fill(0x5a);
    std::array<unsigned char, 32> public_key{};
    std::array<unsigned char, 64> secret_key{};
    crypto_sign_seed_keypair(public_key.data(), secret_key.data(), seed.data());
    const Bytes key_id = {'O', 'R', 'V', 'A', 'N', 'E', 'F', 'Z'};
    Bytes record = {'E', 'd'};
    record.insert(record.end(), key_id.begin(), key_id.end());
    record.insert(record.end(), public_key.begin(), public_key.end());
    f.key_file = "untrusted comment: minisign public key: 5A46454E4156524F\n" + base64(record) + "\n";
    f.signature_file = make_signature_file(secret_key, key_id, f.package, true);
    f.legacy_signature_file = make_signature_file(secret_key, key_id, f.package, false);
    f.key_text = base64(f.key_file);
    f.signature_text = base64(f.signature_file);
    if (!orvane::verify_update_signature(f.package, f.signature_text, f.key_text).ok() ||
        !orvane::verify_update_signature(f.package, base64(f.legacy_signature_file), f.key_text)
             .ok()) {
      std::abort();
    }
    return f;
  }();
  return built;
}

// One verification that an input stands for: the package bytes and the two
// texts handed to verify_update_signature.
struct SignatureInput {
  Bytes package;
  std::string signature_text;
  std::string key_text;
  int shape = 0;
  std::string_view rest;  // the input after its first byte
};

inline SignatureInput read_signature_input(const std::uint8_t* data, std::size_t size) {
  const Fixture& f = fixture();
  SignatureInput input;
  if (size == 0) return input;
  input.rest = std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1);
  input.shape = data[0] % 3;
  switch (input.shape) {
    case 0:
      input.package = f.package;
      input.signature_text = base64(input.rest);
      input.key_text = f.key_text;
      break;
    case 1:
      input.package = f.package;
      input.signature_text = f.signature_text;
      input.key_text = base64(input.rest);
      break;
    default: {
      const std::string_view rest = input.rest;
      const std::size_t first = rest.find('\0');
      input.signature_text = std::string(rest.substr(0, first));
      if (first != std::string_view::npos) {
        const std::string_view after = rest.substr(first + 1);
        const std::size_t second = after.find('\0');
        input.key_text = std::string(after.substr(0, second));
        if (second != std::string_view::npos) {
          const std::string_view package = after.substr(second + 1);
          input.package.assign(package.begin(), package.end());
        }
      }
      break;
    }
  }
  return input;
}

}  // namespace orvane::fuzz
