// SPDX-License-Identifier: MIT
#pragma once

// Host parsing of the WHATWG URL Standard (internal to the URL library).

#include <string>
#include <string_view>

#include "base/result.h"

namespace orvane::url_detail {

class IcuLibrary;

// Why a host was refused (a type of its own, distinct from the host text).
struct HostError {
  std::string message;
};

// Parses the host text of a URL (still percent-encoded, without brackets
// removed) and returns its serialization: "[v6]" for IPv6, dotted decimal
// for IPv4, the ASCII domain for special schemes, or the percent-encoded
// opaque host when `is_opaque` (non-special schemes). The error describes the
// failure. Only a non-ASCII domain needs ICU: process_icu_library(), found on
// first use; without one such a host fails with the reason. Thread: any.
Result<std::string, HostError> parse_host(std::string_view input, bool is_opaque);
// The same with the given ICU instead of the process's.
Result<std::string, HostError> parse_host(std::string_view input, bool is_opaque,
                                          const IcuLibrary& icu);

}  // namespace orvane::url_detail
