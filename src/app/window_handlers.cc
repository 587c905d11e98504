// SPDX-License-Identifier: MIT
#include "app/window_handlers.h"

#include "app/exit.h"
#include "shell/main_window.h"

namespace orvane {

void handle_window_event(const AppHandle& app, WebWindow& window, WindowEvent& event) {
  if (event.kind != WindowEventKind::CloseRequested) return;
  // The close is vetoed in both cases: without a tray the program ends instead, otherwise the
  // window is only hidden.
  event.veto_close();
  if (!app->tray_shown()) {
    exit_program(app);
    return;
  }
  window.hide();
}

void handle_tray_lost(const AppHandle& app) {
  WebWindow* window = app->find_window(kMainWindowLabel);
  // A missing main window, or one already visible, needs nothing.
  if (window == nullptr || window->visible()) return;
  reveal_main_window(app);
}

NewWindowDecision handle_new_window_request(const std::string&, const std::string&) {
  return NewWindowDecision::Allow;
}

}  // namespace orvane
