// SPDX-License-Identifier: MIT
#pragma once

#include <span>
#include <string_view>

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

}  // namespace orvane
