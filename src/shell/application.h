// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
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
};

// The exit code that marks a restart request.
inline constexpr int kRestartExitCode = 2147483647;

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
  // clean-up (and the relaunch for a restart). `on_setup_error` receives a
  // setup failure; the loop then ends with status 101.
  int run(SetupRoutine setup, std::function<void(const ShellError&)> on_setup_error);

  // Queues `task` to run on the main thread. Thread: any.
  void post_to_main(std::function<void()> task);

  // Asks the event loop to end with `code`. EventLoopStopped when it no
  // longer runs. Thread: any.
  ShellStatus request_exit(int code);

  // Ends the program and starts `program` again with the original arguments.
  // On the main thread: clean-up, relaunch and exit at once. On another
  // thread: hands the exit to the event loop and parks the calling thread
  // for good. Thread: any. Never returns.
  [[noreturn]] void restart(std::filesystem::path program);

  // Runs the exit clean-up: removes kept resources such as the tray icon.
  void cleanup();

  // Windows by label.
  WebWindow* find_window(std::string_view label);
  ShellResult<WebWindow*> create_window(const WindowDescription& description);

  void set_window_event_handler(WindowEventHandler handler);
  // Every menu activation of the application reaches every handler.
  void add_menu_handler(MenuEventHandler handler);
  void emit_menu_event(std::string_view id);

  void keep(std::unique_ptr<ShellResource> resource);
  // Whether a desktop tray shows the program's icon; false when none does or
  // no tray exists.
  void set_tray_presence(std::function<bool()> presence);
  bool tray_shown() const;

 private:
  Application(AppContext context, std::vector<std::string> args);
  void dispatch_window_event(WebWindow& window, WindowEvent& event);
  [[noreturn]] void relaunch_and_exit();
  static int delete_event_cb(void* widget, void* event, void* data);

  AppContext context_;
  std::vector<std::string> args_;
  std::map<std::string, std::unique_ptr<WebWindow>, std::less<>> windows_;
  WindowEventHandler window_handler_;
  std::vector<MenuEventHandler> menu_handlers_;
  std::vector<std::unique_ptr<ShellResource>> resources_;
  std::function<bool()> tray_presence_;

  std::atomic<bool> loop_running_{false};
  std::atomic<bool> restart_requested_{false};
  int exit_code_ = 0;  // main thread
  std::mutex restart_mutex_;
  std::optional<std::filesystem::path> restart_program_;  // guarded by restart_mutex_
};

}  // namespace orvane
