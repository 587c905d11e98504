// SPDX-License-Identifier: MIT
#include "shell/main_window.h"

#include <glib.h>

#include "shell/gobject_ptr.h"
#include "shell/web_data_dir.h"

namespace orvane {

ShellStatus create_main_window(const AppHandle& app, NewWindowHandler on_new_window) {
  const std::string& home_url = app->context().home_url();
  GError* raw_error = nullptr;
  GUri* home = g_uri_parse(home_url.c_str(), G_URI_FLAGS_NONE, &raw_error);
  // Wrapping the error at once frees it on every return path; it is set only when parsing fails,
  // so `error->message` is read only in the null-home branch.
  GErrorPtr error(raw_error);
  if (home == nullptr) {
    return ShellError{ShellErrorKind::InvalidUrl,
                      "invalid home address " + home_url + ": " + error->message};
  }
  // The window loads the parsed address printed back by GLib, not the raw configured text.
  GCharPtr home_text(g_uri_to_string(home));
  g_uri_unref(home);
  WindowDescription description;
  description.label = std::string(kMainWindowLabel);
  description.url = home_text.get();
  description.title = std::string(kMainWindowTitle);
  description.width = kMainWindowWidth;
  description.height = kMainWindowHeight;
  description.resizable = true;
  description.on_new_window = std::move(on_new_window);
  // Without a known home directory the engine keeps its default store.
  if (auto base = local_data_dir()) {
    auto dir = prepare_web_data_dir(*base, app->context().identifier());
    // A data directory that cannot be made stops window creation with that Io error instead of
    // falling back to the engine's default store.
    if (!dir.ok()) return std::move(dir).error();
    description.data_directory = dir->string();
  }
  auto window = app->create_window(description);
  if (!window.ok()) return std::move(window).error();
  return {};
}

void reveal_main_window(const AppHandle& app) {
  // When no window carries the label, the function returns before the activation token is taken.
  WebWindow* window = app->find_window(kMainWindowLabel);
  if (window == nullptr) return;
  window->bring_to_front(app->take_activation_token());
}

}  // namespace orvane
