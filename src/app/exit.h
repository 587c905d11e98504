// SPDX-License-Identifier: MIT
#pragma once

#include "shell/application.h"

namespace orvane {

// Quit and a close with no tray: hands the request to the program's
// lifecycle (see app/lifecycle.h), which ends the program with status 0.
// Without one, ends the loop with status 0; when the loop no longer runs,
// writes "failed to exit: {}", runs the exit clean-up and ends the process
// at once. Thread: main.
void exit_program(const AppHandle& app);

}  // namespace orvane
