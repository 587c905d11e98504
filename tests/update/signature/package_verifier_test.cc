// SPDX-License-Identifier: MIT
// Verification of a package fed in pieces must give exactly the verdict of
// the one-pass check over the same bytes.
#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/minisign_tool.h"
#include "update/signature/signature.h"

namespace orvane {
namespace {

using Bytes = std::vector<unsigned char>;

// A copy of `bytes` with `mask` flipped in the byte at `index`.
Bytes with_flipped_bit(Bytes bytes, std::size_t index, unsigned char mask) {
  bytes.at(index) ^= mask;
  return bytes;
}

Bytes sample_package(std::size_t size) {
  Bytes package(size);
  for (std::size_t i = 0; i < size; ++i) {
    package[i] = static_cast<unsigned char>((i * 2654435761u) >> 13);
  }
  return package;
}

// Feeds `package` in pieces of the given sizes (the last one takes the rest)
// and returns the verdict.
UpdateResult<std::monostate> verify_in_pieces(std::span<const unsigned char> package,
                                              const std::vector<std::size_t>& pieces,
                                              const std::string& signature,
                                              const std::string& key) {
  PackageVerifier verifier(signature, key);
  std::size_t at = 0;
  for (std::size_t piece : pieces) {
    std::size_t size = std::min(piece, package.size() - at);
    verifier.update(package.subspan(at, size));
    at += size;
  }
  verifier.update(package.subspan(at));
  return verifier.finish(package);
}

std::string verdict(const UpdateResult<std::monostate>& result) {
  return result.ok() ? "ok" : std::string(kind_name(result.error().kind));
}

class PackageVerifierTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(keys_.error(), "") << "minisign key pair"; }

  testing::MinisignKeys keys_;
  testing::MinisignKeys other_keys_;
};

TEST_F(PackageVerifierTest, PiecesOfAnySizeGiveTheOnePassVerdictInBothModes) {
  const Bytes package = sample_package(300 * 1024 + 17);
  const Bytes changed_last = with_flipped_bit(package, package.size() - 1, 0x01);
  const Bytes changed_first = with_flipped_bit(package, 0, 0x80);
  const std::vector<std::vector<std::size_t>> splits = {
      {},                          // one piece
      {1, 0, 7, 4096, 0, 65536},   // uneven pieces, empty ones among them
      {16384, 16384, 16384},       // the sizes a TLS transfer hands over
  };
  const std::vector<const Bytes*> variants = {&package, &changed_last, &changed_first};
  const std::string key = keys_.public_key_base64();
  for (bool legacy : {false, true}) {
    const std::string signature = keys_.sign_base64(package, legacy);
    ASSERT_FALSE(signature.empty());
    for (std::size_t split = 0; split < splits.size(); ++split) {
      for (const Bytes* bytes : variants) {
        const auto expected = verify_update_signature(*bytes, signature, key);
        const auto got = verify_in_pieces(*bytes, splits[split], signature, key);
        EXPECT_EQ(verdict(got), verdict(expected))
            << (legacy ? "legacy" : "hashed") << " signature, split " << split
            << (bytes == &package ? ", signed bytes" : ", one byte changed");
      }
      EXPECT_EQ(verdict(verify_in_pieces(package, splits[split], signature, key)), "ok");
    }
  }
}

TEST_F(PackageVerifierTest, VerdictIsOnTheFinishedPackageWhenTheFedBytesFallShort) {
  const Bytes package = sample_package(100 * 1024);
  const std::string key = keys_.public_key_base64();
  const std::string signature = keys_.sign_base64(package);
  ASSERT_FALSE(signature.empty());
  Bytes tampered = package;
  tampered[50 * 1024] ^= 0x20;

  // Only the first half is fed: the digest is computed over what finish()
  // is given, so the signed package passes and a changed one does not.
  for (const Bytes* bytes : std::vector<const Bytes*>{&package, &tampered}) {
    PackageVerifier verifier(signature, key);
    verifier.update(std::span(*bytes).first(bytes->size() / 2));
    EXPECT_EQ(verdict(verifier.finish(*bytes)),
              verdict(verify_update_signature(*bytes, signature, key)))
        << (bytes == &package ? "signed bytes" : "one byte changed");
  }
}

TEST_F(PackageVerifierTest, SignatureAndKeyFaultsComeOutOfFinishAsFromTheOnePassCheck) {
  const Bytes package = sample_package(4096);
  const std::string key = keys_.public_key_base64();
  const std::string signature = keys_.sign_base64(package);
  const std::string foreign_signature = other_keys_.sign_base64(package);
  ASSERT_FALSE(signature.empty());
  ASSERT_FALSE(foreign_signature.empty());
  struct Case {
    const char* name;
    std::string signature;
    std::string key;
    const char* expected;
  };
  const Case cases[] = {
      {"signature not base64", "not base64!", key, "InvalidBase64"},
      {"key not base64", signature, "%%%", "InvalidBase64"},
      {"signature text not minisign", testing::base64_encode("hello\n"), key,
       "MalformedSignatureData"},
      {"signature by another key", foreign_signature, key, "KeyMismatch"},
  };
  for (const Case& c : cases) {
    PackageVerifier verifier(c.signature, c.key);
    verifier.update(package);
    const auto got = verifier.finish(package);
    EXPECT_EQ(verdict(got), c.expected) << c.name;
    EXPECT_EQ(verdict(got), verdict(verify_update_signature(package, c.signature, c.key)))
        << c.name;
  }
}

}  // namespace
}  // namespace orvane
