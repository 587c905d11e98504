// SPDX-License-Identifier: MIT
// Signature and key files built by hand (signed with libsodium directly), to
// reach every fault the minisign tool itself never writes.
#include "update/signature/signature.h"

#include <array>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sodium.h>

#include "update/signature/minisign.h"

namespace orvane {
namespace {

using Bytes = std::vector<unsigned char>;

// The exact texts the verifier gives for each error kind. The fault tests compare both the kind
// and this text.
constexpr std::string_view kMalformed = "Invalid encoding in minisign data";
constexpr std::string_view kUnsupported =
    "This signature algorithm is not supported by this implementation";
constexpr std::string_view kMismatch =
    "The signature was created with a different key than the one provided";
constexpr std::string_view kBad = "The signature verification failed";

// Encodes with padding in the standard alphabet. sodium_base64_encoded_len counts the terminating
// NUL, which the resize drops: 3 bytes give a length of 5 and the text "TWFu".
std::string base64(const void* data, std::size_t size) {
  std::string text(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), static_cast<const unsigned char*>(data), size,
                    sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);
  return text;
}
// The overloads let records, signatures and whole file texts go through the same encoder.
std::string base64(const Bytes& bytes) { return base64(bytes.data(), bytes.size()); }
std::string base64(std::string_view text) { return base64(text.data(), text.size()); }

// Joins the spans in the order given. Records are built as the 2 algorithm bytes, then the key id,
// then the key or signature.
Bytes cat(std::initializer_list<std::span<const unsigned char>> parts) {
  Bytes out;
  for (auto part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// A deterministic Ed25519 key pair plus the id written into both the key and signature records.
// The cases edit offset 9 as an id byte and offset 10 as the first key or signature byte, so the
// id fills bytes 2 to 9 of a record.
struct TestKey {
  std::array<unsigned char, 32> public_key{};
  std::array<unsigned char, 64> secret_key{};
  MinisignKeyId id{};
};

// Fills the seed with one byte, so the same seed_byte gives the same key pair on every run. The id
// counts up from seed_byte: make_key(1) gets 1, 2, 3, and so on.
TestKey make_key(unsigned char seed_byte) {
  TestKey key;
  std::array<unsigned char, crypto_sign_SEEDBYTES> seed;
  seed.fill(seed_byte);
  crypto_sign_seed_keypair(key.public_key.data(), key.secret_key.data(), seed.data());
  for (std::size_t i = 0; i < key.id.size(); ++i) key.id[i] = static_cast<unsigned char>(seed_byte + i);
  return key;
}

// A detached 64-byte signature over the whole message. The signed-message length output is not
// needed, so nullptr is passed.
std::array<unsigned char, 64> ed25519_sign(const TestKey& key, const Bytes& message) {
  std::array<unsigned char, 64> signature{};
  crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(),
                       key.secret_key.data());
  return signature;
}

// The pieces of a minisign signature file, each open to damage before the
// file is put together.
struct SignatureFile {
  // record_suffix is appended to the encoded record line, so the test can add characters the
  // encoder would never write. line_end ends every one of the four lines, and trailer follows the
  // last of them.
  std::string untrusted_line = "untrusted comment: signature from test key";
  Bytes record;  // algorithm, key id, signature
  std::string comment_line;
  Bytes global_signature;
  std::string record_suffix;
  std::string line_end = "\n";
  std::string trailer;

  // Builds four lines: the untrusted comment, the base64 record, the trusted comment line, and the
  // base64 global signature. The trailer follows.
  std::string text() const {
    return untrusted_line + line_end + base64(record) + record_suffix + line_end + comment_line +
           line_end +
           base64(global_signature) + line_end + trailer;
  }
};

// Hashed mode signs the 64-byte crypto_generichash digest of the package and is tagged "ED".
// Legacy mode signs the package bytes themselves and is tagged "Ed". A case that flips only the
// tag therefore makes the verifier check the wrong message.
SignatureFile sign_file(const TestKey& key, const Bytes& package, SignatureMode mode,
                        const std::string& comment) {
  Bytes message = package;
  if (mode == SignatureMode::Hashed) {
    message.assign(crypto_generichash_BYTES_MAX, 0);
    crypto_generichash(message.data(), message.size(), package.data(), package.size(), nullptr, 0);
  }
  const auto signature = ed25519_sign(key, message);
  const std::string algorithm = mode == SignatureMode::Hashed ? "ED" : "Ed";
  SignatureFile file;
  file.record = cat({std::span(reinterpret_cast<const unsigned char*>(algorithm.data()), 2),
                     key.id, signature});
  file.comment_line = "trusted comment: " + comment;
  // The global signature covers the package signature followed by the comment without its "trusted
  // comment: " prefix. Any change to the comment line, or to the signature bytes, breaks it.
  const auto global = ed25519_sign(
      key, cat({signature, std::span(reinterpret_cast<const unsigned char*>(comment.data()),
                                     comment.size())}));
  file.global_signature.assign(global.begin(), global.end());
  return file;
}

struct KeyFile {
  // The verifier does not read this line's content; the test with other untrusted comments relies
  // on that.
  std::string untrusted_line = "untrusted comment: minisign public key: 0807060504030201";
  Bytes record;
  std::string line_end = "\n";
  std::string trailer;

  std::string text() const { return untrusted_line + line_end + base64(record) + line_end + trailer; }
};

// The record is 2 algorithm bytes, the id, and the 32-byte public key. Only "Ed" is written by
// default; a test sets "ED" by hand.
KeyFile key_file(const TestKey& key, std::string_view algorithm = "Ed") {
  KeyFile file;
  file.record = cat({std::span(reinterpret_cast<const unsigned char*>(algorithm.data()), 2),
                     key.id, key.public_key});
  return file;
}

// S + L, where L is the order of the Ed25519 group: the same scalar modulo
// L, but not its canonical encoding.
void add_group_order(unsigned char* scalar) {
  static constexpr unsigned char kOrder[32] = {
      0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
      0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  // Adds byte by byte from the least significant end, carrying into the next byte. A carry out of
  // byte 31 is dropped, so the result stays 32 bytes.
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    const unsigned sum = scalar[i] + kOrder[i] + carry;
    scalar[i] = static_cast<unsigned char>(sum);
    carry = sum >> 8;
  }
}

class SignatureFormatTest : public ::testing::Test {
 protected:
  // Each test stops here if libsodium cannot be initialised.
  void SetUp() override { ASSERT_GE(sodium_init(), 0); }

  // The verifier takes base64 text, so both assembled files are encoded before being checked
  // against package_.
  UpdateResult<std::monostate> verify(const SignatureFile& signature, const KeyFile& key) const {
    return verify_update_signature(package_, base64(signature.text()), base64(key.text()));
  }

  // The package contains a zero byte and a byte above 0x7f.
  const Bytes package_ = Bytes{'p', 'a', 'c', 'k', 'a', 'g', 'e', '\0', 0xff, 0x10};
  const TestKey key_ = make_key(1);
  const TestKey other_key_ = make_key(2);
  // Tabs in the comment must survive parsing; the parsed-signature test expects it back unchanged.
  const std::string comment_ = "timestamp:1700000000\tfile:package.deb\thashed";
  // Both signatures use the same key, package and comment and differ only in mode. Tests copy them
  // before any damage.
  const SignatureFile hashed_ = sign_file(key_, package_, SignatureMode::Hashed, comment_);
  const SignatureFile legacy_ = sign_file(key_, package_, SignatureMode::Legacy, comment_);
  const KeyFile key_file_ = key_file(key_);
};

TEST_F(SignatureFormatTest, HandMadeFilesVerifyInBothModesAndWithEveryAcceptedVariation) {
  struct Case {
    const char* name;
    std::function<void(SignatureFile&, KeyFile&)> change;
  };
  // Each change here is one the verifier must accept. The ED-tagged key shows the key record
  // accepts either tag, and the CRLF case shows a carriage return is dropped before each line
  // feed.
  const Case cases[] = {
      {"as made", [](SignatureFile&, KeyFile&) {}},
      {"public key record tagged ED", [](SignatureFile&, KeyFile& k) { k.record[1] = 'D'; }},
      {"CRLF line ends", [](SignatureFile& s, KeyFile& k) { s.line_end = k.line_end = "\r\n"; }},
      {"extra lines after the used ones",
       [](SignatureFile& s, KeyFile& k) {
         // Lines after the fourth line of the signature file and after the second line of the key
         // file are not read. The trailing text without a line feed is also accepted.
         s.trailer = "more\nlines\r\n\xc3\xa9 whatever";
         k.trailer = "ignored\n";
       }},
      {"any untrusted comments",
       [](SignatureFile& s, KeyFile& k) {
         // Even an empty first line is accepted, since only the line count matters there.
         s.untrusted_line = "";
         k.untrusted_line = "untrusted comment: minisign public key 0102 \xe2\x82\xac";
       }},
  };
  // The signature and key are copied fresh for every case, so one case's change never carries into
  // the next.
  for (const SignatureFile& base : {hashed_, legacy_}) {
    for (const auto& c : cases) {
      SignatureFile signature = base;
      KeyFile key = key_file_;
      c.change(signature, key);
      const auto result = verify(signature, key);
      EXPECT_TRUE(result.ok()) << c.name << ": " << result.error().to_string();
    }
  }
}

// The key text also ends in "\n", because its trailer is empty, so pop_back removes that line feed
// too.
TEST_F(SignatureFormatTest, FileWithoutFinalLineFeedVerifies) {
  std::string signature = hashed_.text();
  std::string key = key_file_.text();
  ASSERT_EQ(signature.back(), '\n');
  signature.pop_back();
  key.pop_back();
  EXPECT_TRUE(verify_update_signature(package_, base64(signature), base64(key)).ok());
}

TEST_F(SignatureFormatTest, EmptyAndNonAsciiTrustedCommentsVerify) {
  // "trusted comment: twice" is accepted only if exactly one prefix is stripped from the comment
  // line before the global signature is checked.
  for (const std::string comment : {"", "caf\xc3\xa9 \xe2\x82\xac", "trusted comment: twice"}) {
    for (auto mode : {SignatureMode::Hashed, SignatureMode::Legacy}) {
      const auto result = verify(sign_file(key_, package_, mode, comment), key_file_);
      EXPECT_TRUE(result.ok()) << "comment \"" << comment << "\": " << result.error().to_string();
    }
  }
}

// Each case applies one change and names the kind and the exact message it must produce.
struct FaultCase {
  const char* name;
  std::function<void(SignatureFile&, KeyFile&)> change;
  UpdateErrorKind kind;
  std::string_view message;
};

// Damage to the decoded files: layout first, algorithm only when the layout
// is sound, then key ids, then cryptography.
TEST_F(SignatureFormatTest, DamagedFilesFailWithTheirOwnKindAndText) {
  // Truncates, or pads with 0x41 bytes, so only the length is wrong.
  const auto resize = [](Bytes& bytes, std::size_t size) { bytes.resize(size, 0x41); };
  const FaultCase cases[] = {
      // Signature file layout.
      {"signature record of 73 bytes", [&](SignatureFile& s, KeyFile&) { resize(s.record, 73); },
       UpdateErrorKind::MalformedSignatureData, kMalformed},
      {"signature record of 75 bytes", [&](SignatureFile& s, KeyFile&) { resize(s.record, 75); },
       UpdateErrorKind::MalformedSignatureData, kMalformed},
      {"global signature of 63 bytes",
       [&](SignatureFile& s, KeyFile&) { resize(s.global_signature, 63); },
       UpdateErrorKind::MalformedSignatureData, kMalformed},
      {"global signature of 65 bytes",
       [&](SignatureFile& s, KeyFile&) { resize(s.global_signature, 65); },
       UpdateErrorKind::MalformedSignatureData, kMalformed},
      {"trusted comment prefix without the blank",
       [](SignatureFile& s, KeyFile&) { s.comment_line.erase(16, 1); },
       UpdateErrorKind::MalformedSignatureData, kMalformed},
      {"trusted comment line of only its prefix without the blank",
       [](SignatureFile& s, KeyFile&) { s.comment_line = "trusted comment:"; },
       UpdateErrorKind::MalformedSignatureData, kMalformed},
      {"trusted comment prefix in other case",
       [](SignatureFile& s, KeyFile&) { s.comment_line[0] = 'T'; },
       UpdateErrorKind::MalformedSignatureData, kMalformed},
      {"empty global signature line",
       [](SignatureFile& s, KeyFile&) { s.global_signature.clear(); },
       UpdateErrorKind::MalformedSignatureData, kMalformed},
      {"signature record line with a trailing blank",
       [](SignatureFile& s, KeyFile&) { s.record_suffix = " "; },
       UpdateErrorKind::MalformedSignatureData, kMalformed},
      {"signature record line with an extra padding character",
       [](SignatureFile& s, KeyFile&) { s.record_suffix = "="; },
       UpdateErrorKind::MalformedSignatureData, kMalformed},
      // Algorithm, judged only on a sound layout.
      {"signature algorithm EE", [](SignatureFile& s, KeyFile&) { s.record[1] = 'E'; },
       UpdateErrorKind::UnsupportedSignatureAlgorithm, kUnsupported},
      {"signature algorithm ed", [](SignatureFile& s, KeyFile&) { s.record[0] = 'e'; },
       UpdateErrorKind::UnsupportedSignatureAlgorithm, kUnsupported},
      {"signature algorithm EE with a bad trusted comment line",
       [](SignatureFile& s, KeyFile&) {
         // The algorithm is judged only after the layout, so the bad comment line decides the
         // error.
         s.record[1] = 'E';
         s.comment_line = "trusted comment:x";
       },
       UpdateErrorKind::MalformedSignatureData, kMalformed},
      {"signature algorithm EE with a short global signature",
       [&](SignatureFile& s, KeyFile&) {
         s.record[1] = 'E';
         resize(s.global_signature, 63);
       },
       UpdateErrorKind::MalformedSignatureData, kMalformed},
      // Public key file, read before the signature.
      {"public key record of 41 bytes", [&](SignatureFile&, KeyFile& k) { resize(k.record, 41); },
       UpdateErrorKind::MalformedSignatureData, kMalformed},
      {"public key record of 43 bytes", [&](SignatureFile&, KeyFile& k) { resize(k.record, 43); },
       UpdateErrorKind::MalformedSignatureData, kMalformed},
      {"public key file of one line",
       [](SignatureFile&, KeyFile& k) { k.record.clear(); k.line_end = ""; },
       UpdateErrorKind::MalformedSignatureData, kMalformed},
      {"public key algorithm EE", [](SignatureFile&, KeyFile& k) { k.record[1] = 'E'; },
       UpdateErrorKind::UnsupportedSignatureAlgorithm, kUnsupported},
      {"public key algorithm EE before a damaged signature",
       [&](SignatureFile& s, KeyFile& k) {
         // The key file is read before the signature file, so the key's algorithm error comes
         // first even though the signature record is too short.
         k.record[1] = 'E';
         resize(s.record, 73);
       },
       UpdateErrorKind::UnsupportedSignatureAlgorithm, kUnsupported},
      // Key ids, compared before any cryptography.
      {"signature from another key id",
       [](SignatureFile& s, KeyFile&) { s.record[9] ^= 1; },
       UpdateErrorKind::KeyMismatch, kMismatch},
      {"public key with another key id and worthless signatures",
       [](SignatureFile& s, KeyFile& k) {
         // The ids differ, so the zeroed signatures never reach the cryptographic check and the
         // error is KeyMismatch, not BadSignature.
         k.record[2] ^= 0x80;
         std::fill(s.record.begin() + 10, s.record.end(), 0);
         std::fill(s.global_signature.begin(), s.global_signature.end(), 0);
       },
       UpdateErrorKind::KeyMismatch, kMismatch},
      {"algorithm EE outranks another key id",
       [](SignatureFile& s, KeyFile&) {
         // The algorithm is checked before the key ids, so UnsupportedSignatureAlgorithm wins.
         s.record[1] = 'E';
         s.record[9] ^= 1;
       },
       UpdateErrorKind::UnsupportedSignatureAlgorithm, kUnsupported},
      // Cryptography.
      {"signature bytes changed", [](SignatureFile& s, KeyFile&) { s.record[40] ^= 1; },
       UpdateErrorKind::BadSignature, kBad},
      {"global signature bytes changed",
       [](SignatureFile& s, KeyFile&) { s.global_signature[5] ^= 1; },
       UpdateErrorKind::BadSignature, kBad},
      {"trusted comment changed",
       [](SignatureFile& s, KeyFile&) { s.comment_line.back() = 'H'; },
       UpdateErrorKind::BadSignature, kBad},
      {"trusted comment extended",
       [](SignatureFile& s, KeyFile&) { s.comment_line += " "; },
       UpdateErrorKind::BadSignature, kBad},
      {"mode switched between hashed and legacy",
       [](SignatureFile& s, KeyFile&) { s.record[1] = s.record[1] == 'D' ? 'd' : 'D'; },
       UpdateErrorKind::BadSignature, kBad},
      {"same key id, other public key",
       [&](SignatureFile&, KeyFile& k) {
         // The id stays key_'s, so the ids match, but the Ed25519 checks run against other_key_'s
         // public key and fail.
         std::copy(other_key_.public_key.begin(), other_key_.public_key.end(), k.record.begin() + 10);
       },
       UpdateErrorKind::BadSignature, kBad},
      {"signature scalar S + L (not canonical)",
       [](SignatureFile& s, KeyFile&) { add_group_order(s.record.data() + 10 + 32); },
       UpdateErrorKind::BadSignature, kBad},
      {"global signature scalar S + L (not canonical)",
       [](SignatureFile& s, KeyFile&) { add_group_order(s.global_signature.data() + 32); },
       UpdateErrorKind::BadSignature, kBad},
  };
  // Every fault must give the same kind and text in hashed and legacy mode.
  for (const SignatureFile& base : {hashed_, legacy_}) {
    for (const auto& c : cases) {
      SignatureFile signature = base;
      KeyFile key = key_file_;
      c.change(signature, key);
      const auto result = verify(signature, key);
      ASSERT_FALSE(result.ok()) << c.name;
      EXPECT_EQ(result.error().kind, c.kind)
          << c.name << ": " << result.error().to_string();
      EXPECT_EQ(result.error().message, c.message) << c.name;
    }
  }
}

TEST_F(SignatureFormatTest, FilesWithMissingLinesAreMalformed) {
  const std::string record_line = base64(hashed_.record);
  const std::string key_line = base64(key_file_.record);
  struct Case {
    const char* name;
    std::string signature_file;
    std::string key_file;
  };
  // A signature file needs its four lines, and a key file's record must be its second line.
  // Records on any other line, or lines missing, are malformed.
  const Case cases[] = {
      {"signature file of three lines", "u\n" + record_line + "\n" + hashed_.comment_line + "\n",
       key_file_.text()},
      {"signature file of three lines, last without line feed",
       "u\n" + record_line + "\n" + hashed_.comment_line, key_file_.text()},
      {"signature file of one empty line", "\n", key_file_.text()},
      {"public key file of one line", hashed_.text(), "untrusted comment: " + key_line + "\n"},
      {"public key file whose record is on line 1", hashed_.text(), key_line + "\n"},
      {"public key record after an empty line 2", hashed_.text(), "u\n\n" + key_line + "\n"},
  };
  for (const auto& c : cases) {
    const auto result =
        verify_update_signature(package_, base64(c.signature_file), base64(c.key_file));
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error().kind, UpdateErrorKind::MalformedSignatureData)
        << c.name << ": " << result.error().to_string();
    EXPECT_EQ(result.error().message, kMalformed) << c.name;
  }
}

TEST_F(SignatureFormatTest, CarriageReturnOnlyDroppedBeforeLineFeed) {
  // The last line keeps a carriage return that no line feed follows, so the
  // global signature line no longer decodes.
  std::string signature = hashed_.text();
  ASSERT_EQ(signature.back(), '\n');
  // The final line feed becomes a carriage return, so the last line keeps it and the global
  // signature line no longer decodes.
  signature.back() = '\r';
  const auto result = verify_update_signature(package_, base64(signature), base64(key_file_.text()));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, UpdateErrorKind::MalformedSignatureData);

  // A carriage return inside the trusted comment line belongs to the comment.
  SignatureFile with_cr = sign_file(key_, package_, SignatureMode::Hashed, "a\rb");
  // The comment is signed with the carriage return inside it, and verification succeeds because
  // that carriage return is not followed by a line feed.
  EXPECT_TRUE(verify(with_cr, key_file_).ok());
}

TEST_F(SignatureFormatTest, OuterTextFaultsGiveTheDecoderTextAndTheKeyTextIsReadFirst) {
  const std::string signature = base64(hashed_.text());
  const std::string key = base64(key_file_.text());
  // Offsets in the expected messages count from the start of each base64 text, and key cases rely
  // on this length of 152. A signature ending in "==" has one byte in its last group.
  ASSERT_EQ(key.size(), 152u);
  ASSERT_TRUE(signature.ends_with("==")) << signature;
  // Inserts the given characters at a byte offset of a copy of the text.
  const auto with = [](std::string text, std::size_t at, std::string_view insert) {
    return text.insert(at, insert);
  };
  struct Case {
    const char* name;
    std::string signature;
    std::string key;
    UpdateErrorKind kind;
    std::string message;
  };
  // The rows that cut the key show the length rule: 151 symbols is 3 past a multiple of 4, which
  // gives "Invalid padding". 149 is 1 past a multiple of 4, which gives the length error. With
  // both texts broken, the key's offset 10 is named because the key is decoded first.
  const Case cases[] = {
      {"line break inside the signature text", with(signature, 40, "\n"), key,
       UpdateErrorKind::InvalidBase64, "Invalid symbol 10, offset 40."},
      {"line break after the public key text", signature, key + "\n",
       UpdateErrorKind::InvalidBase64, "Invalid symbol 10, offset 152."},
      {"CRLF after the public key text", signature, key + "\r\n", UpdateErrorKind::InvalidBase64,
       "Invalid symbol 13, offset 152."},
      // The padding no longer ends the text, so the first "=" is named.
      {"CRLF after the padded signature text", signature + "\r\n", key,
       UpdateErrorKind::InvalidBase64,
       "Invalid symbol 61, offset " + std::to_string(signature.size() - 2) + "."},
      {"blank inside the public key text", signature, with(key, 7, " "),
       UpdateErrorKind::InvalidBase64, "Invalid symbol 32, offset 7."},
      {"padding missing", signature.substr(0, signature.size() - 2), key,
       UpdateErrorKind::InvalidBase64, "Invalid padding"},
      {"half the padding missing", signature.substr(0, signature.size() - 1), key,
       UpdateErrorKind::InvalidBase64, "Invalid padding"},
      {"public key text one symbol short", signature, key.substr(0, 151),
       UpdateErrorKind::InvalidBase64, "Invalid padding"},
      {"public key text three symbols short", signature, key.substr(0, 149),
       UpdateErrorKind::InvalidBase64, "Invalid input length: 149"},
      {"extra padding on the public key text", signature, key + "==",
       UpdateErrorKind::InvalidBase64, "Invalid symbol 61, offset 152."},
      {"both texts broken: the public key is named", with(signature, 40, "\n"),
       with(key, 10, "\n"), UpdateErrorKind::InvalidBase64, "Invalid symbol 10, offset 10."},
      {"empty signature text", "", key, UpdateErrorKind::MalformedSignatureData,
       std::string(kMalformed)},
      {"empty public key text", signature, "", UpdateErrorKind::MalformedSignatureData,
       std::string(kMalformed)},
  };
  // Empty texts decode to nothing, so they fail as malformed data rather than as base64 errors.
  for (const auto& c : cases) {
    const auto result = verify_update_signature(package_, c.signature, c.key);
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error().kind, c.kind) << c.name << ": " << result.error().to_string();
    EXPECT_EQ(result.error().message, c.message) << c.name;
  }
}

TEST_F(SignatureFormatTest, TextThatIsNotUtf8NamesTheTextBeingDecoded) {
  SignatureFile signature = hashed_;
  // 0xff can never appear in UTF-8 text.
  signature.untrusted_line += "\xff";
  const std::string bad_signature_text = base64(signature.text());
  KeyFile key = key_file_;
  // 0xc0 0xaf is an overlong form, so this key text is not valid UTF-8.
  key.untrusted_line += "\xc0\xaf";
  const std::string bad_key_text = base64(key.text());
  const std::string good_key_text = base64(key_file_.text());

  // The message quotes the base64 text that failed, so comparing it shows which of the two texts
  // was rejected.
  const auto expected = [](const std::string& text) {
    return "The signature " + text +
           " could not be decoded, please check if it is a valid base64 string. The signature "
           "must be the contents of the signature file written by the release packaging tool, "
           "as a string.";
  };
  const auto from_signature = verify_update_signature(package_, bad_signature_text, good_key_text);
  ASSERT_FALSE(from_signature.ok());
  EXPECT_EQ(from_signature.error().kind, UpdateErrorKind::UnreadableSignatureText);
  EXPECT_EQ(from_signature.error().message, expected(bad_signature_text));

  // Both texts are bad here, and the key text is named, as the key is decoded first.
  const auto from_key = verify_update_signature(package_, bad_signature_text, bad_key_text);
  ASSERT_FALSE(from_key.ok());
  EXPECT_EQ(from_key.error().kind, UpdateErrorKind::UnreadableSignatureText);
  EXPECT_EQ(from_key.error().message, expected(bad_key_text));
}

// With the identity point as public key, [S]B - [k]A = [S]B for every
// message, so R = B and S = 1 would pass a bare cofactorless equation for
// any package. Small-order keys are refused instead.
TEST_F(SignatureFormatTest, SmallOrderPublicKeyCannotBeUsedToForgeSignatures) {
  // A little-endian scalar of 1, so the base-point multiplication gives B itself.
  std::array<unsigned char, 32> one{};
  one[0] = 1;
  std::array<unsigned char, 32> base_point{};
  ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(base_point.data(), one.data()), 0);
  // R followed by S: the base point's encoding, then the scalar 1.
  const Bytes forged = cat({base_point, one});

  SignatureFile signature = hashed_;
  // The package signature and the global signature are both replaced with the same pair.
  std::copy(forged.begin(), forged.end(), signature.record.begin() + 10);
  signature.global_signature = forged;
  KeyFile key = key_file_;
  // Bytes 10 onward become the encoding of the identity point, with y = 1 in its first byte and
  // every other byte zero.
  std::fill(key.record.begin() + 10, key.record.end(), 0);
  key.record[10] = 1;  // identity point (0, 1)

  const auto result = verify(signature, key);
  ASSERT_FALSE(result.ok());
  // Only the kind is checked; the key ids still match, so the refusal comes from the cryptographic
  // stage.
  EXPECT_EQ(result.error().kind, UpdateErrorKind::BadSignature);
}

// The parse functions take the decoded file text, not base64, so .text() is passed directly.
TEST_F(SignatureFormatTest, ParsedSignatureKeepsModeKeyIdAndTrustedComment) {
  const auto hashed = parse_minisign_signature(hashed_.text());
  ASSERT_TRUE(hashed.ok()) << hashed.error().to_string();
  EXPECT_EQ(hashed->mode, SignatureMode::Hashed);
  EXPECT_EQ(hashed->key_id, key_.id);
  // The stored comment has the "trusted comment: " prefix removed, so it equals the text that was
  // signed.
  EXPECT_EQ(hashed->trusted_comment, comment_);
  const auto legacy = parse_minisign_signature(legacy_.text());
  ASSERT_TRUE(legacy.ok()) << legacy.error().to_string();
  EXPECT_EQ(legacy->mode, SignatureMode::Legacy);
  const auto key = parse_minisign_public_key(key_file_.text());
  ASSERT_TRUE(key.ok()) << key.error().to_string();
  EXPECT_EQ(key->key_id, key_.id);
  // The parsed key holds the raw 32-byte public key that make_key produced.
  EXPECT_EQ(key->key, key_.public_key);
}

}  // namespace
}  // namespace orvane
