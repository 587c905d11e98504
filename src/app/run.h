// SPDX-License-Identifier: MIT
#pragma once

#include "shell/application.h"

namespace orvane {

class Lifecycle;

// Builds the application from the compiled-in context and runs the event
// loop until the program ends. Once the loop has run, the lifecycle ends the
// process (status 0 after Quit, 101 after a failed setup, the signal after
// SIGTERM/SIGINT/SIGHUP). Returns only when the program cannot start: 101,
// its message already on standard error. Thread: main.
int run(int argc, char** argv);

// Creates, in order: the main window, the update task (owned by
// `lifecycle`), the tray, the menu bar. The first failure is returned and
// later steps do not run. Thread: main.
ShellStatus setup_shell(const AppHandle& app, Lifecycle& lifecycle);

}  // namespace orvane
