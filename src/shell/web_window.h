// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "shell/gobject_ptr.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _GdkWindow GdkWindow;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace orvane {

// What the page asks for when it opens a window.
enum class NewWindowDecision { Allow, Deny };
using NewWindowHandler =
    std::function<NewWindowDecision(const std::string& url, const std::string& features)>;

// How to build a shell window.
struct WindowDescription {
  std::string label;
  std::string url;
  std::string title;
  int width = 800;
  int height = 600;
  bool resizable = true;
  NewWindowHandler on_new_window;
  // Directory for the web engine's data and cache and the "cookies" file;
  // nothing: the engine's default store.
  std::optional<std::string> data_directory;
};

// A top-level window with a web view under an optional menu bar. Owned by
// the Application; GTK owns the widgets. Thread: main only.
class WebWindow {
 public:
  explicit WebWindow(const WindowDescription& description);
  ~WebWindow();
  WebWindow(const WebWindow&) = delete;
  WebWindow& operator=(const WebWindow&) = delete;

  const std::string& label() const { return label_; }
  GtkWindow* gtk_window() const;
  WebKitWebView* web_view() const { return web_view_; }

  void show();
  void hide();
  // Raises the window and gives it the input focus if it is visible.
  void focus();
  bool visible() const;

  // Shows the window, restores it when minimized, raises it and gives it
  // the focus, keeping its page and size. `activation_token` is a token
  // that a panel handed over for the user's action, or empty.
  //
  // On X11 a present with the server's time is honoured. Wayland
  // compositors that guard the focus (mutter, KWin) honour only a request
  // that carries a token from the user's action; without one they merely
  // mark the window as wanting attention. There the token is used when the
  // panel gave one; otherwise, or when the compositor refuses the token, a
  // window that is not in front is unmapped and mapped again, since a newly
  // mapped window takes the focus. The compositor then places it anew.
  void bring_to_front(const std::string& activation_token);

  // Puts `menu_bar` above the page. REQUIRES: no menu bar yet.
  void set_menu_bar(GtkWidget* menu_bar);

  // Queues `script` to run in the page; no result comes back.
  void evaluate_script(const std::string& script);

 private:
  void bring_to_front_on_wayland(GdkWindow* gdk_window, const std::string& activation_token);
  // Maps the window again unless the compositor made it the active window.
  void remap_unless_active(GdkWindow* gdk_window);
  static int check_token_honoured_cb(void* self);

  std::string label_;
  GtkWidget* window_ = nullptr;  // toplevel: destroyed explicitly with this object
  GtkWidget* box_ = nullptr;     // owned by window_
  WebKitWebView* web_view_ = nullptr;  // owned by box_
  GObjectPtr<WebKitWebContext> context_;
  NewWindowHandler on_new_window_;
  unsigned token_check_source_ = 0;  // pending check after a token activation
};

// Opens a plain top-level window for a page's window request: a view related
// to `parent`, titled with `url`, shown when the page is ready and destroyed
// when closed. Returns the new view (owned by its window).
WebKitWebView* open_related_window(WebKitWebView* parent, const std::string& url,
                                   const NewWindowHandler& on_new_window);

}  // namespace orvane
