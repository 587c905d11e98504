// SPDX-License-Identifier: MIT
#pragma once

#include <string_view>

#include "menus/tray.h"
#include "shell/application.h"

namespace orvane {

// Tray menu: "show" reveals the main window, "quit" ends the program with
// status 0; every other id is ignored. Thread: main.
void handle_tray_menu_event(const AppHandle& app, std::string_view id);

// Only the release of a left click reveals the main window. Thread: main.
void handle_tray_pointer_event(const AppHandle& app, const TrayPointerEvent& event);

// Menu bar: "reload" reloads the page shown in the main window; every other
// id is ignored. Thread: main.
void handle_menu_bar_event(const AppHandle& app, std::string_view id);

}  // namespace orvane
