// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_context.h"
#include "shell/shell_error.h"
#include "shell/web_window.h"

namespace orvane {

class Application;
// The cloneable handle that handlers and the update task receive.
using AppHandle = std::shared_ptr<Application>;

enum class WindowEventKind { CloseRequested };

struct WindowEvent {
  WindowEventKind kind = WindowEventKind::CloseRequested;
  bool close_vetoed = false;
  void veto_close() { close_vetoed = true; }
};

using WindowEventHandler = std::function<void(const AppHandle&, WebWindow&, WindowEvent&)>;
using MenuEventHandler = std::function<void(const AppHandle&, std::string_view id)>;
using SetupRoutine = std::function<ShellStatus(const AppHandle&)>;

// Something the shell keeps until its exit clean-up (the tray icon).
class ShellResource {
 public:
  virtual ~ShellResource() = default;
  // The display is gone and the process is ending: removes what the
  // resource keeps outside the display (files), calling nothing of GTK.
  virtual void release_without_display() {}
};

// The application object: owns the context, the windows by label, the
// resources kept until exit and the event loop. Unless a method says
// otherwise it runs on the main thread only.
class Application : public std::enable_shared_from_this<Application> {
 public:
  // `args` are the program's command-line arguments, kept for a restart.
  static AppHandle create(AppContext context, std::vector<std::string> args);
  ~Application();

  // Thread: any.
  const AppContext& context() const { return context_; }

  // Runs `setup` once when the loop is ready, then the GTK main loop until an
  // exit is requested. Returns the requested exit code after the exit
  // clean-up; how the process then ends is the caller's (see
  // app/lifecycle.h). `on_setup_error` receives a setup failure; the loop
  // then ends with status 101.
  int run(SetupRoutine setup, std::function<void(const ShellError&)> on_setup_error);

  // Queues `task` to run on the main thread. Thread: any.
  void post_to_main(std::function<void()> task);

  // Asks the event loop to end with `code`. EventLoopStopped when it no
  // longer runs. Thread: any.
  ShellStatus request_exit(int code);

  // The program's command-line arguments, as given. Thread: any.
  const std::vector<std::string>& args() const { return args_; }

  // Who decides how an exit request (Quit, a close with no tray) proceeds:
  // the program's lifecycle. Unset, the handlers end the loop directly.
  void set_exit_request_handler(std::function<void()> handler) {
    exit_request_handler_ = std::move(handler);
  }
  const std::function<void()>& exit_request_handler() const { return exit_request_handler_; }

  // Runs the exit clean-up: removes kept resources such as the tray icon.
  // Running it again does nothing.
  void cleanup();
  // The exit clean-up once the display's connection has ended: each kept
  // resource removes its files; nothing of GTK runs and the resources stay
  // (the process is about to end).
  void cleanup_without_display();

  // Windows by label.
  WebWindow* find_window(std::string_view label);
  ShellResult<WebWindow*> create_window(const WindowDescription& description);

  void set_window_event_handler(WindowEventHandler handler);
  // Every menu activation of the application reaches every handler.
  void add_menu_handler(MenuEventHandler handler);
  void emit_menu_event(std::string_view id);

  // A desktop panel may hand over an activation token just before it
  // delivers a menu activation, so that a window the activation brings
  // forward may take the focus. The token serves that one activation: the
  // handler that brings a window forward takes it, and whatever is left
  // when the activation's handlers are done is dropped.
  void offer_activation_token(std::string token);
  std::string take_activation_token();

  void keep(std::unique_ptr<ShellResource> resource);
  // Whether a desktop tray shows the program's icon; false when none does or
  // no tray exists.
  void set_tray_presence(std::function<bool()> presence);
  bool tray_shown() const;
  // Called when the tray host that showed the icon goes away (the panel
  // ended, the tray extension was switched off); `handler` decides what
  // the program does about a window that could no longer be reached.
  void set_tray_lost_handler(std::function<void(const AppHandle&)> handler);
  void notify_tray_lost();

 private:
  Application(AppContext context, std::vector<std::string> args);
  void dispatch_window_event(WebWindow& window, WindowEvent& event);
  static int delete_event_cb(void* widget, void* event, void* data);

  AppContext context_;
  std::vector<std::string> args_;
  std::map<std::string, std::unique_ptr<WebWindow>, std::less<>> windows_;
  WindowEventHandler window_handler_;
  std::vector<MenuEventHandler> menu_handlers_;
  std::vector<std::unique_ptr<ShellResource>> resources_;
  std::function<bool()> tray_presence_;
  std::function<void(const AppHandle&)> tray_lost_handler_;
  std::string activation_token_;
  std::function<void()> exit_request_handler_;

  std::atomic<bool> loop_running_{false};
  int exit_code_ = 0;  // main thread
};

}  // namespace orvane
