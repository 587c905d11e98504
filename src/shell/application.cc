// SPDX-License-Identifier: MIT
#include "shell/application.h"

#include <gtk/gtk.h>

#include <utility>

namespace orvane {
namespace {

// The label, not a window pointer, is kept, and the window is looked up at each close request.
struct CloseContext {
  Application* app;
  std::string label;
};

// Runs one posted task; returning G_SOURCE_REMOVE makes delete_task free it right after.
gboolean run_task_cb(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void delete_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

void delete_close_context(gpointer data, GClosure*) { delete static_cast<CloseContext*>(data); }

}  // namespace

Application::Application(AppContext context, std::vector<std::string> args)
    : context_(std::move(context)), args_(std::move(args)) {}

Application::~Application() = default;

// The application is only reached through an AppHandle, which lets callbacks call
// shared_from_this.
AppHandle Application::create(AppContext context, std::vector<std::string> args) {
  return AppHandle(new Application(std::move(context), std::move(args)));
}

// Setup is posted before gtk_main, so it runs as the loop's first task. When it fails, the error
// handler runs, the exit code becomes 101 and the loop quits. Once gtk_main returns, the loop is
// marked stopped, so later exit requests are refused, and kept resources are released.
int Application::run(SetupRoutine setup, std::function<void(const ShellError&)> on_setup_error) {
  // The loop owns the default context from here on, so code that it runs
  // is the context's owner.
  g_main_context_acquire(g_main_context_default());
  loop_running_ = true;
  post_to_main([this, setup = std::move(setup), on_setup_error = std::move(on_setup_error)] {
    ShellStatus status = setup(shared_from_this());
    if (!status.ok()) {
      on_setup_error(status.error());
      exit_code_ = 101;
      gtk_main_quit();
    }
  });
  gtk_main();
  loop_running_ = false;
  cleanup();
  // The context stays acquired: a late post from a worker must never run
  // on that worker.
  return exit_code_;
}

void Application::post_to_main(std::function<void()> task) {
  // Always queued, never run in place, even when the caller is the main
  // thread: a posted task runs from the loop, after what is running now.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_task_cb, new std::function<void()>(std::move(task)),
                        delete_task);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

// Refused while no loop runs. The posted task checks again because the loop may stop before the
// task runs. Calling request_exit(3) makes run return 3 once the loop quits.
ShellStatus Application::request_exit(int code) {
  if (!loop_running_) {
    return ShellError{ShellErrorKind::EventLoopStopped, "the event loop is not running"};
  }
  // The handle keeps the application alive until the loop has taken the request.
  post_to_main([self = shared_from_this(), code] {
    if (!self->loop_running_) return;
    self->exit_code_ = code;
    gtk_main_quit();
  });
  return {};
}

// Resources are popped from the back, so they are destroyed in the reverse of keep order. The
// presence callback is cleared afterwards, since it may refer to a resource that is now gone.
void Application::cleanup() {
  while (!resources_.empty()) resources_.pop_back();
  tray_presence_ = nullptr;
}

// Resources stay in the list; each one only drops what it holds outside the display, for example
// the tray's icon directory.
void Application::cleanup_without_display() {
  for (const auto& resource : resources_) resource->release_without_display();
}

// Returns null when no window has that label.
WebWindow* Application::find_window(std::string_view label) {
  auto found = windows_.find(label);
  return found == windows_.end() ? nullptr : found->second.get();
}

// Returning TRUE stops GTK's default close, and that happens only when a handler vetoed it. An
// unknown label returns FALSE, so the window closes as usual.
int Application::delete_event_cb(void*, void*, void* data) {
  auto* close = static_cast<CloseContext*>(data);
  WebWindow* window = close->app->find_window(close->label);
  if (window == nullptr) return FALSE;
  WindowEvent event{WindowEventKind::CloseRequested};
  close->app->dispatch_window_event(*window, event);
  return event.close_vetoed ? TRUE : FALSE;
}

// Labels are unique: a duplicate is refused with WindowExists before any window is built. The
// CloseContext is freed by delete_close_context when the signal is disconnected.
ShellResult<WebWindow*> Application::create_window(const WindowDescription& description) {
  if (find_window(description.label) != nullptr) {
    return ShellError{ShellErrorKind::WindowExists,
                      "a window with the label " + description.label + " already exists"};
  }
  auto window = std::make_unique<WebWindow>(description);
  g_signal_connect_data(window->gtk_window(), "delete-event", G_CALLBACK(delete_event_cb),
                        new CloseContext{this, description.label}, delete_close_context,
                        GConnectFlags(0));
  WebWindow* raw = window.get();
  windows_.emplace(description.label, std::move(window));
  return raw;
}

// With no handler set, the event stays as given, so a close request is never vetoed.
void Application::dispatch_window_event(WebWindow& window, WindowEvent& event) {
  if (window_handler_) window_handler_(shared_from_this(), window, event);
}

void Application::set_window_event_handler(WindowEventHandler handler) {
  window_handler_ = std::move(handler);
}

void Application::add_menu_handler(MenuEventHandler handler) {
  menu_handlers_.push_back(std::move(handler));
}

// The token is cleared after all handlers have run. A token offered just before an activation can
// therefore be taken only by that event's handlers.
void Application::emit_menu_event(std::string_view id) {
  AppHandle self = shared_from_this();
  // A handler may add handlers; iterate over a snapshot.
  auto handlers = menu_handlers_;
  for (const auto& handler : handlers) handler(self, id);
  activation_token_.clear();
}

// A later offer replaces an earlier one; only one token is held.
void Application::offer_activation_token(std::string token) {
  activation_token_ = std::move(token);
}

// Taking the token empties it, so a second take returns an empty string.
std::string Application::take_activation_token() { return std::exchange(activation_token_, {}); }

void Application::keep(std::unique_ptr<ShellResource> resource) {
  resources_.push_back(std::move(resource));
}

void Application::set_tray_presence(std::function<bool()> presence) {
  tray_presence_ = std::move(presence);
}

// False when no tray has set a presence check, or after cleanup.
bool Application::tray_shown() const { return tray_presence_ && tray_presence_(); }

void Application::set_tray_lost_handler(std::function<void(const AppHandle&)> handler) {
  tray_lost_handler_ = std::move(handler);
}

// Does nothing when no handler is set.
void Application::notify_tray_lost() {
  if (tray_lost_handler_) tray_lost_handler_(shared_from_this());
}

}  // namespace orvane
