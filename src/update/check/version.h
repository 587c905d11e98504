// SPDX-License-Identifier: MIT
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace orvane {

// A Semantic Versioning 2.0.0 version.
struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers
  std::vector<std::string> build;        // dot-separated identifiers
};

// Parses `text` strictly by the SemVer 2.0.0 grammar (no leading "v", no
// blanks, no missing parts, no leading zeros in numbers or numeric
// pre-release identifiers, numbers within 64 bits). The error is a readable
// description, e.g. "empty string, expected a semver version".
Result<Version, std::string> parse_version(std::string_view text);

// Canonical text: major.minor.patch[-pre][+build].
std::string version_text(const Version& version);

// The update order: SemVer precedence, then the build part as a final
// tie-breaker (none lowest; numeric identifiers by value, fewer leading zeros
// lower at equal value, numeric below alphanumeric, ASCII order, longer list
// higher when the shorter is a prefix).
std::strong_ordering compare_versions(const Version& a, const Version& b);

inline bool is_newer(const Version& offered, const Version& installed) {
  return compare_versions(offered, installed) == std::strong_ordering::greater;
}

}  // namespace orvane
