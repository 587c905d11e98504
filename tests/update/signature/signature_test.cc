// SPDX-License-Identifier: MIT
// Key pairs and signatures made at test time by the minisign tool itself.
#include "update/signature/signature.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sodium.h>

#include "support/temp_dir.h"
#include "update/signature/minisign.h"
#include "update/signature/minisign_base64.h"

extern char** environ;

namespace orvane {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;

std::string base64(std::string_view text) {
  std::string out(sodium_base64_encoded_len(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()),
                    text.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, std::string_view contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

enum class Mode { Hashed, Legacy };
const char* mode_name(Mode mode) { return mode == Mode::Hashed ? "hashed" : "legacy"; }

class SignatureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(sodium_init(), 0);
    generate_key("maker");
  }

  // Runs minisign with `args`, its output kept in a log file; fails the test
  // with that log when minisign fails.
  void minisign(const std::vector<std::string>& args) {
    const fs::path log = dir_.path() / "minisign.log";
    std::vector<std::string> argv_strings = {"minisign"};
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : argv_strings) argv.push_back(arg.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "minisign", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawned, 0) << "minisign could not be started (" << std::strerror(spawned)
                          << "); scripts/install-deps test installs it";
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "minisign failed: " << read_file(log);
  }

  void generate_key(const std::string& name) {
    minisign({"-G", "-W", "-p", (dir_.path() / (name + ".pub")).string(), "-s",
              (dir_.path() / (name + ".key")).string()});
  }

  // The text of the .pub file of key `name`.
  std::string public_key_file(const std::string& name) const {
    return read_file(dir_.path() / (name + ".pub"));
  }

  // Signs `package` with key `name`; returns the text of the .minisig file.
  std::string sign(std::string_view package, Mode mode, const std::string& key = "maker") {
    const fs::path file = dir_.path() / "package.deb";
    const fs::path signature = dir_.path() / "package.deb.minisig";
    write_file(file, package);
    std::vector<std::string> args = {"-S", "-s", (dir_.path() / (key + ".key")).string(), "-m",
                                     file.string(), "-x", signature.string()};
    if (mode == Mode::Legacy) args.push_back("-l");
    minisign(args);
    return read_file(signature);
  }

  static UpdateResult<std::monostate> verify(std::string_view package,
                                             const std::string& signature_file,
                                             const std::string& key_file) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(package.data());
    return verify_update_signature(std::span(bytes, package.size()), base64(signature_file),
                                   base64(key_file));
  }

  static std::string binary_package() {
    std::string package(200 * 1024, '\0');
    for (std::size_t i = 0; i < package.size(); ++i) {
      package[i] = static_cast<char>((i * 2654435761u) >> 13);
    }
    return package;
  }

  testing::TempDir dir_;
};

TEST_F(SignatureTest, PackagesSignedByMinisignVerifyInBothModes) {
  const std::string packages[] = {"", "hello", binary_package()};
  const std::string key = public_key_file("maker");
  for (Mode mode : {Mode::Hashed, Mode::Legacy}) {
    for (const auto& package : packages) {
      const std::string signature = sign(package, mode);
      // The file really is of the mode under test.
      const auto parsed = parse_minisign_signature(signature);
      ASSERT_TRUE(parsed.ok()) << parsed.error().to_string();
      EXPECT_EQ(parsed->mode,
                mode == Mode::Hashed ? SignatureMode::Hashed : SignatureMode::Legacy);

      const auto result = verify(package, signature, key);
      EXPECT_TRUE(result.ok()) << mode_name(mode) << ", " << package.size()
                               << "-byte package: " << result.error().to_string();
    }
  }
}

TEST_F(SignatureTest, OneChangedPackageByteFails) {
  const std::string package = binary_package();
  const std::string key = public_key_file("maker");
  for (Mode mode : {Mode::Hashed, Mode::Legacy}) {
    const std::string signature = sign(package, mode);
    for (std::size_t at : {std::size_t{0}, package.size() / 2, package.size() - 1}) {
      std::string changed = package;
      changed[at] = static_cast<char>(changed[at] ^ 0x01);
      const auto result = verify(changed, signature, key);
      ASSERT_FALSE(result.ok()) << mode_name(mode) << ", byte " << at;
      EXPECT_EQ(result.error().kind, UpdateErrorKind::BadSignature)
          << mode_name(mode) << ", byte " << at << ": " << result.error().to_string();
    }
    // Appending or dropping a byte counts as a change too.
    for (const std::string& changed : {package + "x", package.substr(0, package.size() - 1)}) {
      const auto result = verify(changed, signature, key);
      ASSERT_FALSE(result.ok()) << mode_name(mode) << ", " << changed.size() << " bytes";
      EXPECT_EQ(result.error().kind, UpdateErrorKind::BadSignature);
    }
  }
}

TEST_F(SignatureTest, OneChangedTrustedCommentCharacterFails) {
  const std::string package = "package contents";
  const std::string key = public_key_file("maker");
  for (Mode mode : {Mode::Hashed, Mode::Legacy}) {
    const std::string signature = sign(package, mode);
    const std::size_t comment = signature.find("\ntrusted comment: ");
    ASSERT_NE(comment, std::string::npos) << signature;
    const std::size_t line_end = signature.find('\n', comment + 1);
    for (std::size_t at : {comment + 18, line_end - 1}) {
      std::string changed = signature;
      changed[at] = changed[at] == 'x' ? 'y' : 'x';
      const auto result = verify(package, changed, key);
      ASSERT_FALSE(result.ok()) << mode_name(mode) << ": " << changed;
      EXPECT_EQ(result.error().kind, UpdateErrorKind::BadSignature)
          << mode_name(mode) << ": " << result.error().to_string();
      EXPECT_EQ(result.error().message, "The signature verification failed");
    }
  }
}

TEST_F(SignatureTest, ValidSignatureFromAnotherKeyIsKeyMismatch) {
  generate_key("stranger");
  const std::string package = "package contents";
  for (Mode mode : {Mode::Hashed, Mode::Legacy}) {
    const std::string signature = sign(package, mode, "stranger");
    ASSERT_TRUE(verify(package, signature, public_key_file("stranger")).ok());
    const auto result = verify(package, signature, public_key_file("maker"));
    ASSERT_FALSE(result.ok()) << mode_name(mode);
    EXPECT_EQ(result.error().kind, UpdateErrorKind::KeyMismatch) << result.error().to_string();
    EXPECT_EQ(result.error().message,
              "The signature was created with a different key than the one provided");
  }
}

TEST_F(SignatureTest, CrlfLineEndsAndExtraLinesVerify) {
  const std::string package = binary_package();
  const std::string key = public_key_file("maker");
  for (Mode mode : {Mode::Hashed, Mode::Legacy}) {
    const std::string signature = sign(package, mode);
    struct Variant {
      const char* name;
      std::string signature;
      std::string key;
    };
    const Variant variants[] = {
        {"CRLF line ends", replace_all(signature, "\n", "\r\n"), replace_all(key, "\n", "\r\n")},
        {"extra lines", signature + "fifth line\nsixth line\n", key + "third line\n\nfifth\n"},
        {"extra lines, CRLF, no final line end",
         replace_all(signature, "\n", "\r\n") + "fifth line",
         replace_all(key, "\n", "\r\n") + "third line"},
        {"no final line end", signature.substr(0, signature.size() - 1),
         key.substr(0, key.size() - 1)},
    };
    for (const auto& v : variants) {
      const auto result = verify(package, v.signature, v.key);
      EXPECT_TRUE(result.ok()) << mode_name(mode) << ", " << v.name << ": "
                               << result.error().to_string();
    }
  }
}

// The program's built-in key is the 114-byte file form: a comment naming the
// key id in 16 hexadecimal digits after "key:", then the key record line.
// (Debian's minisign writes "key" without the colon and drops leading zeros.)
TEST_F(SignatureTest, PublicKeyFileInBuiltInFormVerifies) {
  const std::string key = public_key_file("maker");
  const auto record_line = read_minisign_lines(key, 2);
  ASSERT_EQ(record_line.size(), 2u) << key;
  const auto parsed = parse_minisign_public_key(key);
  ASSERT_TRUE(parsed.ok()) << parsed.error().to_string();
  std::string hex;
  for (std::size_t i = parsed->key_id.size(); i > 0; --i) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    hex += kDigits[parsed->key_id[i - 1] >> 4];
    hex += kDigits[parsed->key_id[i - 1] & 0xf];
  }
  const std::string built_in_form =
      "untrusted comment: minisign public key: " + hex + "\n" + std::string(record_line[1]) + "\n";
  ASSERT_EQ(built_in_form.size(), 114u);
  ASSERT_EQ(base64(built_in_form).size(), 152u);
  ASSERT_EQ(base64(built_in_form).find('='), std::string::npos);
  const std::string package = "package contents";
  EXPECT_TRUE(verify(package, sign(package, Mode::Hashed), built_in_form).ok());
}

TEST_F(SignatureTest, BuiltInReleaseKeyIsReadable) {
  std::string text = read_file(fs::path(ORVANE_SOURCE_DIR) / "packaging" / "release-key.pub.b64");
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  ASSERT_EQ(text.size(), 152u);
  const auto file = decode_base64_strict(text);
  ASSERT_TRUE(file.ok()) << file.error();
  const std::string key_file(file->begin(), file->end());
  ASSERT_TRUE(is_valid_utf8(key_file));
  const auto key = parse_minisign_public_key(key_file);
  EXPECT_TRUE(key.ok()) << key.error().to_string();
}

}  // namespace
}  // namespace orvane
