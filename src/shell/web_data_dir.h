// SPDX-License-Identifier: MIT
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "shell/shell_error.h"

namespace orvane {

// The user's local data directory: an absolute XDG_DATA_HOME, else
// ~/.local/share (home from HOME, else the password database); nothing when
// neither is known.
std::optional<std::filesystem::path> local_data_dir();

// The web data directory for `identifier`, created when missing: parents
// with the usual permissions, the directory itself owner-only (0700) because
// it holds session cookies. Io error with the reason when it cannot be made.
ShellResult<std::filesystem::path> prepare_web_data_dir(const std::filesystem::path& base,
                                                        std::string_view identifier);

}  // namespace orvane
