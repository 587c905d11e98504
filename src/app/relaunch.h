// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"

namespace orvane {

// Starts `program` as the successor of this process, with `args` as its
// arguments except that argv[0] is `program`, and the program's environment.
// The successor gets a clean start: only descriptors 0, 1 and 2, every signal
// at its default disposition and no blocked signal, whatever this process
// holds or has set. Returns its pid, or the OS description of the failure.
// Thread: any.
Result<pid_t, std::string> start_successor(const std::filesystem::path& program,
                                           const std::vector<std::string>& args);

}  // namespace orvane
