// SPDX-License-Identifier: MIT
// Fuzzes verify_update_signature on the inputs of fuzz/signature_fuzz_input.h
// and checks that the package fed in pieces gets the one-pass verdict. Every
// text also goes through both base64 decoders, whose verdicts must match
// libsodium's strict decoder.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <sodium.h>

#include "signature_fuzz_input.h"
#include "update/signature/minisign.h"
#include "update/signature/minisign_base64.h"
#include "update/signature/signature.h"

namespace {

using orvane::fuzz::Bytes;

// Both decoders accept exactly what libsodium's strict decoder accepts, and
// agree on the bytes. libsodium 1.0.18 takes some bytes above 0x7f for
// symbols (it compares them as negative numbers), so texts holding such
// bytes are only checked for rejection.
void check_decoders(std::string_view text) {
  const auto strict = orvane::decode_base64_strict(text);
  const auto line = orvane::decode_base64_line(text);
  for (unsigned char c : text) {
    if (c >= 0x80) {
      if (strict.ok() || line.has_value()) std::abort();
      return;
    }
  }
  Bytes expected(text.size());
  std::size_t length = 0;
  const bool sodium_ok =
      sodium_base642bin(expected.data(), expected.size(), text.data(), text.size(), nullptr,
                        &length, nullptr, sodium_base64_VARIANT_ORIGINAL) == 0;
  expected.resize(sodium_ok ? length : 0);
  if (strict.ok() != sodium_ok || (sodium_ok && *strict != expected)) std::abort();
  if (line.has_value() != sodium_ok || (sodium_ok && *line != expected)) std::abort();
}

void check_lines(std::string_view file) {
  for (auto line : orvane::read_minisign_lines(file, 4)) check_decoders(line);
}

// The verdict of PackageVerifier over `package` in pieces whose sizes the
// package's own bytes pick, so the corpus also explores the splits.
std::string verdict_in_pieces(const orvane::fuzz::SignatureInput& input) {
  orvane::PackageVerifier verifier(input.signature_text, input.key_text);
  const std::span<const unsigned char> package(input.package);
  std::size_t at = 0;
  for (std::size_t i = 0; at < package.size(); ++i) {
    const std::size_t piece = std::min<std::size_t>(package[i % package.size()] + 1,
                                                    package.size() - at);
    verifier.update(package.subspan(at, piece));
    at += piece;
  }
  auto result = verifier.finish(package);
  return result.ok() ? "ok" : std::string(orvane::kind_name(result.error().kind));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const orvane::fuzz::SignatureInput input = orvane::fuzz::read_signature_input(data, size);
  if (input.shape == 2) {
    check_decoders(input.signature_text);
    check_decoders(input.key_text);
  } else {
    check_lines(input.rest);
  }
  const auto one_pass =
      orvane::verify_update_signature(input.package, input.signature_text, input.key_text);
  const std::string expected =
      one_pass.ok() ? "ok" : std::string(orvane::kind_name(one_pass.error().kind));
  if (verdict_in_pieces(input) != expected) std::abort();
  return 0;
}
