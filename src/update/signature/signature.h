// SPDX-License-Identifier: MIT
// Proof of origin, the step between download and install: the minisign
// signature and key formats (strict base64, fixed-size fields) and the
// Ed25519 check of a package, whole or fed in pieces. Nothing is installed
// that this folder has not proven.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include <sodium.h>

#include "update/signature/minisign.h"
#include "update/update_error.h"

namespace orvane {

// Proves `package` against a minisign signature and public key, both given as
// base64 of the minisign file text. Success, or one of InvalidBase64,
// UnreadableSignatureText, MalformedSignatureData,
// UnsupportedSignatureAlgorithm, KeyMismatch, BadSignature, checked in that
// order. Pure; thread: any.
UpdateResult<std::monostate> verify_update_signature(std::span<const unsigned char> package,
                                                     std::string_view signature_text,
                                                     std::string_view public_key_text);

// verify_update_signature for a package whose bytes arrive in pieces: a
// hashed signature's BLAKE2b-512 digest is computed as the pieces come in, so
// a download need not read the whole package a second time after its last
// byte. Not copyable; thread: one at a time.
class PackageVerifier {
 public:
  // Reads the signature and the key now; a fault in them is kept and
  // reported by finish(), so a caller can report transfer failures first.
  PackageVerifier(std::string_view signature_text, std::string_view public_key_text);
  PackageVerifier(const PackageVerifier&) = delete;
  PackageVerifier& operator=(const PackageVerifier&) = delete;

  // The next bytes of the package, in order.
  void update(std::span<const unsigned char> bytes);

  // Whether update() does work: true for a hashed signature, whose digest
  // runs over the pieces; false for a legacy one (finish() reads the whole
  // package) and after a fault in the signature or the key.
  bool hashes_pieces() const { return hashing_; }

  // The result of verify_update_signature(package, ...), where `package` is
  // every byte fed to update(). Should the fed count differ from
  // package.size(), the digest is computed over `package` itself.
  UpdateResult<std::monostate> finish(std::span<const unsigned char> package);

 private:
  std::optional<UpdateError> error_;  // a fault of the signature or the key
  MinisignPublicKey key_;
  MinisignSignature signature_;
  bool hashing_ = false;  // a hashed signature: state_ runs over the fed bytes
  std::size_t fed_ = 0;
  crypto_generichash_state state_{};
};

}  // namespace orvane
