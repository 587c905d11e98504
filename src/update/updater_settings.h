// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvane {

// The product's package limit (512 MiB); builds may set another.
inline constexpr std::uint64_t kDefaultMaxPackageBytes = std::uint64_t{512} << 20;

// Settings of the update facility, compiled in.
struct UpdaterSettings {
  // Release endpoints, tried in order; each an absolute https URL.
  std::vector<std::string> endpoints;
  // Base64 of the minisign public key file (152 characters).
  std::string public_key;
  // The largest update package downloaded, in bytes: an endpoint that
  // announces or sends more is cut off instead of filling memory.
  std::uint64_t max_package_bytes = kDefaultMaxPackageBytes;
};

}  // namespace orvane
