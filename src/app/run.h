// SPDX-License-Identifier: MIT
#pragma once

#include "shell/application.h"

namespace orvane {

// Builds the application from the compiled-in context and runs the event
// loop until the program ends. Returns the exit status: 0 after Quit, 101
// after a fatal start-up failure (its message already on standard error).
// Thread: main.
int run(int argc, char** argv);

// Creates, in order: the main window, the update task, the tray, the menu
// bar. The first failure is returned and later steps do not run.
// Thread: main.
ShellStatus setup_shell(const AppHandle& app);

}  // namespace orvane
