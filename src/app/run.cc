// SPDX-License-Identifier: MIT
#include "app/run.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/context_thread.h"
#include "app/display_loss.h"
#include "app/exit.h"
#include "app/lifecycle.h"
#include "app/menu_handlers.h"
#include "app/update_flow.h"
#include "app/window_handlers.h"
#include "base/log.h"
#include "menus/menu_bar.h"
#include "menus/tray.h"
#include "shell/gobject_ptr.h"
#include "shell/icon.h"
#include "shell/main_window.h"

namespace orvane {
namespace {

// The status that fatal(), and so run(), returns for every failed start-up.
constexpr int kFatalStatus = 101;

// Writes `message` on its own line to stderr and gives the status for run() to return.
int fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  return kFatalStatus;
}

// Windows without an icon of their own get the compiled-in one.
void install_default_window_icon(const AppContext& context) {
  gtk_window_set_default_icon(icon_pixbuf(context.default_window_icon()).get());
}

// An indicator library failure is printed as it stands; any other error gets the setup-hook
// prefix. The status fatal() gives is dropped here.
void report_setup_error(const ShellError& error) {
  if (error.kind == ShellErrorKind::IndicatorLibrary) {
    fatal(error.message);
    return;
  }
  fatal("Failed to setup app: error encountered during setup hook: " + error.message);
}

}  // namespace

ShellStatus setup_shell(const AppHandle& app, Lifecycle& lifecycle) {
  // Each step returns on its own failure, so a failed main window starts no update task, tray or
  // menu bar.
  if (ShellStatus status = create_main_window(app, handle_new_window_request); !status.ok()) {
    return status;
  }
  lifecycle.start_update_task([app](UpdateTask& task) { check_for_updates(app, task); });
  if (ShellStatus status = create_tray(app, handle_tray_menu_event, handle_tray_pointer_event);
      !status.ok()) {
    return status;
  }
  FileMenuActions file_actions;
  // File > Close goes through the same handler as other window events, as a close request; with no
  // main window it does nothing.
  file_actions.close_window = [](const AppHandle& handle) {
    if (WebWindow* window = handle->find_window(kMainWindowLabel)) {
      WindowEvent event{WindowEventKind::CloseRequested};
      handle_window_event(handle, *window, event);
    }
  };
  file_actions.quit = exit_program;
  return create_menu_bar(app, handle_menu_bar_event, std::move(file_actions));
}

int run(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);

  // The context is built before GTK starts, on its own thread; a failure ends start-up with status
  // 101.
  auto context = create_context_on_large_stack();
  if (!context.ok()) return fatal(context.error().message);

  // Diagnostic builds show the records; the product drops them.
  log::StderrSink stderr_sink;
  if (context->log_to_stderr()) log::set_sink(&stderr_sink);

  GError* raw_error = nullptr;
  // No arguments are passed, so GTK reads none of the program's command line.
  if (!gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, &raw_error)) {
    GErrorPtr error(raw_error);
    std::string reason = error ? error->message : "unknown error";
    return fatal("Failed to initialize gtk backend!: " + reason);
  }
  install_default_window_icon(*context);

  // The context is moved into the application only after the default icon has been taken from it.
  AppHandle app = Application::create(std::move(context).value(), std::move(args));
  app->set_window_event_handler(handle_window_event);
  app->set_tray_lost_handler(handle_tray_lost);
  // From here every way out goes through the lifecycle, which ends the
  // process itself; the log sink above therefore outlives every thread.
  Lifecycle lifecycle(app);
  // Made after the lifecycle it refers to; neither is destroyed, since the process ends inside
  // finish() or display_lost().
  DisplayLossWatch display_watch([&lifecycle] { lifecycle.display_lost(); });
  int status = app->run([&lifecycle](const AppHandle& handle) {
    return setup_shell(handle, lifecycle);
  }, report_setup_error);
  // finish() never returns, so nothing follows it.
  lifecycle.finish(status);
}

}  // namespace orvane
