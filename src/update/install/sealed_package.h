// SPDX-License-Identifier: MIT
// A package that arrived already sealed in an anonymous memory file, handed
// to the package manager as it is instead of being copied into another one.
#pragma once

#include <span>

#include "update/update_error.h"

namespace orvane {

// The sealed memory file holding a verified package, and the verified bytes
// as this process reads them: a read-only mapping of that same file. The
// view owns nothing; the file's owner keeps both alive while it is in use.
struct SealedPackage {
  int fd = -1;
  std::span<const unsigned char> bytes;
};

// Proves that what a reader of `package.fd` gets is exactly `package.bytes`,
// without reading them: the file carries every seal (no write, no shrinking,
// no growth, no further seal), so nobody can change it any more; its size is
// bytes.size(); and bytes lies in one read-only mapping of that very file
// (same device and inode), starting at its first byte. IoFailure "the
// package's memory file is not sealed" or "the package's memory file does
// not hold the verified package" otherwise (the OS description when a look
// fails). Thread: any.
UpdateResult<std::monostate> check_sealed_package(const SealedPackage& package);

}  // namespace orvane
