// SPDX-License-Identifier: MIT
#include "app/menu_handlers.h"

#include "app/exit.h"
#include "menus/menu_bar.h"
#include "shell/main_window.h"

namespace orvane {

// Any id other than the two tray ids, an empty one included, does nothing.
void handle_tray_menu_event(const AppHandle& app, std::string_view id) {
  if (id == kShowMenuId) {
    reveal_main_window(app);
  } else if (id == kQuitMenuId) {
    exit_program(app);
  }
}

void handle_tray_pointer_event(const AppHandle& app, const TrayPointerEvent& event) {
  // Other kinds, other buttons and the press itself are ignored, so one left click reveals the
  // window once, on release.
  if (event.kind == TrayPointerKind::Click && event.button == MouseButton::Left &&
      event.state == ButtonState::Up) {
    reveal_main_window(app);
  }
}

void handle_menu_bar_event(const AppHandle& app, std::string_view id) {
  if (id != kReloadMenuId) return;
  WebWindow* window = app->find_window(kMainWindowLabel);
  // Without a main window the reload is skipped.
  if (window == nullptr) return;
  window->evaluate_script("window.location.reload()");
}

}  // namespace orvane
