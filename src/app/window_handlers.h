// SPDX-License-Identifier: MIT
#pragma once

#include <string>

#include "shell/application.h"

namespace orvane {

// Attached to every shell window: a close request hides the window instead
// of destroying it. When no desktop tray shows the program's icon there
// would be no way back to a hidden window, so the close then ends the
// program with status 0. Thread: main.
void handle_window_event(const AppHandle& app, WebWindow& window, WindowEvent& event);

// The tray host went away and no tray shows the icon: a hidden main window
// could not be reached any more, so it is shown again. From then on a close
// ends the program, as above, until a tray shows the icon again.
// Thread: main.
void handle_tray_lost(const AppHandle& app);

// The page's requests for new windows are always allowed; they open in a
// plain window of their own. Thread: main.
NewWindowDecision handle_new_window_request(const std::string& url, const std::string& features);

}  // namespace orvane
