// SPDX-License-Identifier: MIT
// Verification of a package fed in pieces must give exactly the verdict of
// the one-pass check over the same bytes: PackageVerifier alone, and the road
// a download takes (PackageReceiver: a memory buffer, the digest on a thread
// of its own, the bytes sealed before the verdict).
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sodium.h>

#include "../../../fuzz/signature_fuzz_input.h"
#include "support/minisign_tool.h"
#include "update/net/package_receiver.h"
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

// The download's road: the pieces appended to a PackageReceiver, whose
// digest thread hashes behind them. Also checks that the sealed bytes it
// hands on are the bytes fed.
std::string verdict_of_receiver(std::span<const unsigned char> package,
                                const std::vector<std::size_t>& pieces,
                                const std::string& signature, const std::string& key) {
  auto buffer = PackageBuffer::create(package.size());
  if (!buffer) return "buffer: " + buffer.error().to_string();
  PackageReceiver receiver(std::move(*buffer), signature, key);
  std::size_t at = 0;
  for (std::size_t i = 0; at < package.size(); ++i) {
    const std::size_t piece =
        std::min(pieces.empty() ? package.size() : pieces[i % pieces.size()], package.size() - at);
    if (!receiver.append(package.subspan(at, piece))) return "append failed";
    at += piece;
  }
  auto received = receiver.finish();
  if (!received) return std::string(kind_name(received.error().kind));
  if (!received->sealed() || !std::ranges::equal(received->bytes(), package)) {
    return "ok, but other bytes handed on";
  }
  return "ok";
}

std::string decode64(const std::string& text) {
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::string();
  }
  out.resize(length);
  return out;
}

std::string replace_first(std::string text, std::string_view from, std::string_view to) {
  const std::size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

std::string replace_every(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Line `index` (from 0) of a minisign file, with its line feed.
std::string line_of(const std::string& file, int index) {
  std::size_t start = 0;
  for (int i = 0; i < index && start != std::string::npos; ++i) {
    start = file.find('\n', start);
    if (start != std::string::npos) ++start;
  }
  if (start == std::string::npos) return std::string();
  const std::size_t end = file.find('\n', start);
  return file.substr(start, end == std::string::npos ? std::string::npos : end - start + 1);
}

// The signature record line with its algorithm bytes replaced.
std::string with_algorithm(const std::string& signature_file, const char* algorithm) {
  const std::string record_line = line_of(signature_file, 1);
  std::string record = decode64(record_line.substr(0, record_line.size() - 1));
  record.replace(0, 2, algorithm);
  return replace_first(signature_file, record_line, testing::base64_encode(record) + "\n");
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

// One row of the differential test: the bytes and texts given to every road.
struct VerdictCase {
  std::string name;
  Bytes package;
  std::string signature;
  std::string key;
};

// The signature edge cases (each in hashed and legacy mode) and every input
// of the signature fuzz corpus, as the fuzz target reads it.
std::vector<VerdictCase> signature_vectors(const testing::MinisignKeys& keys,
                                           const testing::MinisignKeys& other_keys) {
  std::vector<VerdictCase> cases;
  const Bytes package = sample_package(70 * 1024 + 3);
  const std::string key = keys.public_key_base64();
  const std::string key_file = decode64(key);
  for (bool legacy : {false, true}) {
    const std::string mode = legacy ? "legacy: " : "hashed: ";
    const std::string signature = keys.sign_base64(package, legacy);
    const std::string file = decode64(signature);
    const std::string comment_line = line_of(file, 2);
    auto add = [&](const std::string& name, Bytes bytes, const std::string& signature_file,
                   const std::string& key_text) {
      cases.push_back({mode + name, std::move(bytes), testing::base64_encode(signature_file),
                       key_text});
    };
    add("as signed", package, file, key);
    add("first byte changed", with_flipped_bit(package, 0, 0x01), file, key);
    add("last byte changed", with_flipped_bit(package, package.size() - 1, 0x80), file, key);
    add("one byte short", Bytes(package.begin(), package.end() - 1), file, key);
    add("trusted comment changed",
        package, replace_first(file, comment_line, replace_first(comment_line, ":", ";")), key);
    add("carriage returns and extra lines", package,
        replace_every(file, "\n", "\r\n") + "more\r\n",
        testing::base64_encode(replace_every(key_file, "\n", "\r\n") + "extra\n"));
    add("algorithm EE", package, with_algorithm(file, "EE"), key);
    add("algorithm EE and no blank after the prefix", package,
        replace_first(with_algorithm(file, "EE"), "trusted comment: ", "trusted comment:"), key);
    add("record of 73 bytes", package,
        replace_first(file, line_of(file, 1),
                      testing::base64_encode(decode64(line_of(file, 1)).substr(0, 73)) + "\n"),
        key);
    cases.push_back({mode + "another key's signature", package,
                     other_keys.sign_base64(package, legacy), key});
    cases.push_back({mode + "empty package", Bytes(), keys.sign_base64(Bytes(), legacy), key});
    cases.push_back({mode + "signature text with a line break", package,
                     signature.substr(0, 20) + "\n" + signature.substr(20), key});
  }

  const std::filesystem::path corpus =
      std::filesystem::path(ORVANE_SOURCE_DIR) / "fuzz" / "seeds" / "signature";
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string seed(std::istreambuf_iterator<char>(in), {});
    // The seed itself, and the seed with one byte changed at a few places,
    // as the fuzzer's first mutations would.
    for (std::size_t at : {std::size_t{0}, seed.size() / 3, seed.size() / 2, seed.size() - 1}) {
      std::string input = seed;
      if (at != 0) input[at] = static_cast<char>(input[at] ^ 0x04);
      const auto read = fuzz::read_signature_input(
          reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
      cases.push_back({"corpus " + entry.path().filename().string() +
                           (at == 0 ? "" : ", byte " + std::to_string(at) + " changed"),
                       read.package, read.signature_text, read.key_text});
    }
  }
  return cases;
}

TEST_F(PackageVerifierTest, EveryRoadGivesTheOnePassVerdictOnVectorsAndFuzzCorpus) {
  const std::vector<VerdictCase> cases = signature_vectors(keys_, other_keys_);
  ASSERT_GE(cases.size(), 40u);
  const std::vector<std::vector<std::size_t>> splits = {{}, {16384}, {1, 7, 4096, 0, 65536}};
  std::size_t accepted = 0;
  for (const VerdictCase& c : cases) {
    const std::string expected = verdict(verify_update_signature(c.package, c.signature, c.key));
    if (expected == "ok") ++accepted;
    for (std::size_t split = 0; split < splits.size(); ++split) {
      EXPECT_EQ(verdict(verify_in_pieces(c.package, splits[split], c.signature, c.key)),
                expected)
          << c.name << ", PackageVerifier, split " << split;
      EXPECT_EQ(verdict_of_receiver(c.package, splits[split], c.signature, c.key), expected)
          << c.name << ", PackageReceiver, split " << split;
    }
  }
  // The table reaches both verdicts: the signed rows pass, the others fail.
  EXPECT_GE(accepted, 6u);
  EXPECT_LT(accepted, cases.size() / 2);
}

}  // namespace
}  // namespace orvane
