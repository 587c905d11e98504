// SPDX-License-Identifier: MIT
#include "update/signature/signature.h"

#include <array>
#include <string>
#include <vector>

#include <sodium.h>

#include "update/signature/minisign.h"
#include "update/signature/minisign_base64.h"

namespace orvane {
namespace {

UpdateError bad_signature() {
  return UpdateError::make(UpdateErrorKind::BadSignature, "The signature verification failed");
}

// Turns an incoming text (base64 of a minisign file) into the file's text.
UpdateResult<std::string> decode_minisign_text(std::string_view text) {
  auto bytes = decode_base64_strict(text);
  if (!bytes) return UpdateError::make(UpdateErrorKind::InvalidBase64, bytes.error());
  std::string file(bytes->begin(), bytes->end());
  if (!is_valid_utf8(file)) {
    return UpdateError::make(
        UpdateErrorKind::UnreadableSignatureText,
        "The signature " + std::string(text) +
            " could not be decoded, please check if it is a valid base64 string. The signature "
            "must be the contents of the signature file written by the release packaging tool, "
            "as a string.");
  }
  return file;
}

// Ed25519 verification by libsodium: it rejects S >= L, non-canonical and
// small-order public keys and small-order R, and compares [S]B - [k]A with R
// without multiplying by the cofactor.
bool ed25519_verify(const std::array<unsigned char, 64>& signature, const unsigned char* message,
                    std::size_t size, const std::array<unsigned char, 32>& key) {
  static const unsigned char kNothing = 0;
  return crypto_sign_verify_detached(signature.data(), size == 0 ? &kNothing : message, size,
                                     key.data()) == 0;
}

// The signature and key, read and matched; the first fault in the order
// verify_update_signature reports them.
struct SignatureInputs {
  MinisignPublicKey key;
  MinisignSignature signature;
};

UpdateResult<SignatureInputs> read_inputs(std::string_view signature_text,
                                          std::string_view public_key_text) {
  auto key_file = decode_minisign_text(public_key_text);
  if (!key_file) return std::move(key_file).error();
  auto key = parse_minisign_public_key(*key_file);
  if (!key) return std::move(key).error();

  auto signature_file = decode_minisign_text(signature_text);
  if (!signature_file) return std::move(signature_file).error();
  auto signature = parse_minisign_signature(*signature_file);
  if (!signature) return std::move(signature).error();

  // A signature from another key is reported as such, before any
  // cryptography runs.
  if (signature->key_id != key->key_id) {
    return UpdateError::make(UpdateErrorKind::KeyMismatch,
                             "The signature was created with a different key than the one "
                             "provided");
  }
  return SignatureInputs{*key, std::move(*signature)};
}

// The package's BLAKE2b-512 digest in one pass.
bool package_digest(std::span<const unsigned char> package,
                    std::array<unsigned char, crypto_generichash_BYTES_MAX>& digest) {
  static const unsigned char kNothing = 0;
  return crypto_generichash(digest.data(), digest.size(),
                            package.empty() ? &kNothing : package.data(), package.size(), nullptr,
                            0) == 0;
}

// Checks the signature over `message` (the package, or its digest for a
// hashed signature), then the global signature over the trusted comment.
UpdateResult<std::monostate> check_signatures(const SignatureInputs& inputs,
                                              const unsigned char* message, std::size_t size) {
  if (!ed25519_verify(inputs.signature.signature, message, size, inputs.key.key)) {
    return bad_signature();
  }
  // The global signature binds the trusted comment to this signature.
  std::vector<unsigned char> global_message(inputs.signature.signature.begin(),
                                            inputs.signature.signature.end());
  global_message.insert(global_message.end(), inputs.signature.trusted_comment.begin(),
                        inputs.signature.trusted_comment.end());
  if (!ed25519_verify(inputs.signature.global_signature, global_message.data(),
                      global_message.size(), inputs.key.key)) {
    return bad_signature();
  }
  return std::monostate{};
}

}  // namespace

UpdateResult<std::monostate> verify_update_signature(std::span<const unsigned char> package,
                                                     std::string_view signature_text,
                                                     std::string_view public_key_text) {
  auto inputs = read_inputs(signature_text, public_key_text);
  if (!inputs) return std::move(inputs).error();

  // Selects libsodium's fastest BLAKE2b and SHA-512 code; safe to repeat and
  // to call from any thread.
  if (sodium_init() < 0) return bad_signature();

  if (inputs->signature.mode == SignatureMode::Hashed) {
    // One pass over the package; the signature covers its 64-byte digest.
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    if (!package_digest(package, digest)) return bad_signature();
    return check_signatures(*inputs, digest.data(), digest.size());
  }
  return check_signatures(*inputs, package.data(), package.size());
}

PackageVerifier::PackageVerifier(std::string_view signature_text,
                                 std::string_view public_key_text) {
  auto inputs = read_inputs(signature_text, public_key_text);
  if (!inputs) {
    error_ = std::move(inputs).error();
    return;
  }
  key_ = inputs->key;
  signature_ = std::move(inputs->signature);
  if (sodium_init() < 0) {
    error_ = bad_signature();
    return;
  }
  hashing_ = signature_.mode == SignatureMode::Hashed &&
             crypto_generichash_init(&state_, nullptr, 0, crypto_generichash_BYTES_MAX) == 0;
}

void PackageVerifier::update(std::span<const unsigned char> bytes) {
  fed_ += bytes.size();
  if (hashing_ && !bytes.empty() &&
      crypto_generichash_update(&state_, bytes.data(), bytes.size()) != 0) {
    hashing_ = false;  // finish() hashes the whole package instead
  }
}

UpdateResult<std::monostate> PackageVerifier::finish(std::span<const unsigned char> package) {
  if (error_) return *error_;
  SignatureInputs inputs{key_, signature_};
  if (signature_.mode != SignatureMode::Hashed) {
    return check_signatures(inputs, package.data(), package.size());
  }
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  bool digested = hashing_ && fed_ == package.size()
                      ? crypto_generichash_final(&state_, digest.data(), digest.size()) == 0
                      : package_digest(package, digest);
  hashing_ = false;  // the running state is spent
  if (!digested) return bad_signature();
  return check_signatures(inputs, digest.data(), digest.size());
}

}  // namespace orvane
