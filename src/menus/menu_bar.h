// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <string_view>

#include "shell/application.h"

namespace orvane {

inline constexpr std::string_view kReloadMenuId = "reload";

// What the standard File items do; the program decides.
struct FileMenuActions {
  std::function<void(const AppHandle&)> close_window;
  std::function<void(const AppHandle&)> quit;
};

// Builds File, Edit and View as a menu bar above the page of the main window
// (windows opened by the page get none) and joins `menu_handler` to the
// application-wide menu stream. Edit items run the page's editing commands;
// their shortcuts are displayed, not bound, so the keys keep reaching the
// page. Thread: main.
ShellStatus create_menu_bar(const AppHandle& app, MenuEventHandler menu_handler,
                            FileMenuActions file_actions);

}  // namespace orvane
