// SPDX-License-Identifier: MIT
#pragma once

#include "shell/application.h"

namespace orvane {

// Ends the program with status 0 through the event loop. When the loop no
// longer runs, writes "failed to exit: {}", runs the exit clean-up and ends
// the process at once. Thread: main.
void exit_program(const AppHandle& app);

}  // namespace orvane
