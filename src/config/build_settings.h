// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "update/updater_settings.h"

namespace orvane {

// The settings chosen when the program was built (CMake cache variables).
// Each build variant links its own generated definition.
struct BuildSettings {
  std::string home_url;
  std::vector<std::string> update_endpoints;
  std::string update_public_key;
  std::string version;
  std::uint64_t max_package_bytes = kDefaultMaxPackageBytes;
  // Diagnostic builds send log records to standard error; the product does not.
  bool log_to_stderr = false;
};

// Defined by the generated source of the build variant.
BuildSettings compiled_build_settings();

}  // namespace orvane
