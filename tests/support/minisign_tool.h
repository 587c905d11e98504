// SPDX-License-Identifier: MIT
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "support/temp_dir.h"

namespace orvane::testing {

// Standard base64 (RFC 4648, with padding) of `bytes`.
std::string base64_encode(std::string_view bytes);

// A throwaway minisign key pair made with the minisign command
// (`minisign -G -W`) in a fresh directory; signs test packages with
// `minisign -S`. Texts are in the form the updater takes: base64 of the
// minisign file text.
class MinisignKeys {
 public:
  MinisignKeys();
  // Empty when the key pair was made; else what went wrong.
  const std::string& error() const { return error_; }

  // Base64 of the public key file.
  std::string public_key_base64() const;
  // Base64 of the .minisig file for `package` (hashed; `legacy` for "Ed").
  // Empty when signing failed.
  std::string sign_base64(std::span<const unsigned char> package, bool legacy = false) const;

 private:
  TempDir dir_;
  std::string error_;
};

}  // namespace orvane::testing
