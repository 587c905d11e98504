// SPDX-License-Identifier: MIT
#pragma once

#include <string_view>

#include "shell/application.h"

namespace orvane {

// The label by which every part of the program finds the main window.
inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kMainWindowTitle = "Orvane Network";
inline constexpr int kMainWindowWidth = 1280;
inline constexpr int kMainWindowHeight = 800;

// Creates the window "main" on the home address, with the web data directory
// under the user's local data directory. Returns the shell's error (a bad
// home address, a data directory that cannot be made, a duplicate label).
// Thread: main.
ShellStatus create_main_window(const AppHandle& app, NewWindowHandler on_new_window);

// Shows the main window, restores it when minimized, raises it and gives it
// the focus, with the activation token a panel handed over for the current
// menu activation, if any; nothing when the window is gone. Thread: main.
void reveal_main_window(const AppHandle& app);

}  // namespace orvane
