// SPDX-License-Identifier: MIT
#pragma once

#include <string>

#include "shell/application.h"

namespace orvane {

inline constexpr std::string_view kShowMenuId = "show";
inline constexpr std::string_view kQuitMenuId = "quit";

enum class TrayPointerKind { Click, DoubleClick, Enter, Move, Leave };
enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Up, Down };

// A pointer event on the tray icon, for trays that deliver them.
struct TrayPointerEvent {
  TrayPointerKind kind = TrayPointerKind::Click;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Up;
  double x = 0, y = 0;
  std::string tray_id;
};

using TrayPointerHandler = std::function<void(const AppHandle&, const TrayPointerEvent&)>;

// Creates the tray icon (the default window icon) with the menu "Show Orvane"
// ("show") and "Quit" ("quit"). Activations go to the application-wide menu
// stream; `menu_handler` joins that stream. The icon stays until the exit
// clean-up. IndicatorLibrary error, listing the four load errors, when no
// indicator library loads. Thread: main.
ShellStatus create_tray(const AppHandle& app, MenuEventHandler menu_handler,
                        TrayPointerHandler pointer_handler);

}  // namespace orvane
