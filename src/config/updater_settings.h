// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

namespace orvane {

// Settings of the update facility, compiled in.
struct UpdaterSettings {
  // Release endpoints, tried in order; each an absolute https URL.
  std::vector<std::string> endpoints;
  // Base64 of the minisign public key file (152 characters).
  std::string public_key;
};

}  // namespace orvane
