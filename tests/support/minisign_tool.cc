// SPDX-License-Identifier: MIT
#include "support/minisign_tool.h"

#include <fstream>
#include <iterator>

#include "support/https_server.h"

namespace orvane::testing {
namespace {

// Reads the whole file as raw bytes; if the file cannot be opened, the result is an empty string
// rather than an error.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Each full 3-byte group packs into 24 bits and yields four 6-bit alphabet indices; e.g. "Man"
  // packs to 0x4D616E and encodes as "TWFu".
  for (; i + 3 <= bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One or two leftover bytes are zero-filled on the right and padded with "==" or "=", so the
  // output length is always a multiple of four; e.g. "M" gives "TQ==".
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

MinisignKeys::MinisignKeys() {
  const std::string pub = (dir_.path() / "key.pub").string();
  const std::string sec = (dir_.path() / "key.sec").string();
  // -W leaves the secret key without a password, so later signing runs need no prompt; a failed
  // run is recorded in error_ rather than thrown, so callers check error() before use.
  if (run_program({"minisign", "-G", "-W", "-p", pub, "-s", sec}) != 0) {
    error_ = "minisign -G failed (is the minisign package installed?)";
  }
}

std::string MinisignKeys::public_key_base64() const {
  return base64_encode(read_file(dir_.path() / "key.pub"));
}

std::string MinisignKeys::sign_base64(std::span<const unsigned char> package, bool legacy) const {
  const std::filesystem::path file = dir_.path() / "package.bin";
  const std::filesystem::path signature = dir_.path() / "package.bin.minisig";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(package.data()),
              static_cast<std::streamsize>(package.size()));
  }
  // Removing any earlier signature means the file read after a successful run can only come from
  // this run, not a previous package.
  std::filesystem::remove(signature);
  std::vector<std::string> argv = {"minisign", "-S", "-s", (dir_.path() / "key.sec").string(),
                                   "-m", file.string(), "-x", signature.string()};
  // -l is added only in legacy mode; otherwise minisign's default signature form is produced.
  if (legacy) argv.push_back("-l");
  if (run_program(argv) != 0) return std::string();
  return base64_encode(read_file(signature));
}

}  // namespace orvane::testing
