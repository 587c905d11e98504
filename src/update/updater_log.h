// SPDX-License-Identifier: MIT
#pragma once

#include <string_view>

namespace orvane {

// The log target of every record the update facility writes.
inline constexpr std::string_view kUpdaterLogTarget = "updater";

}  // namespace orvane
