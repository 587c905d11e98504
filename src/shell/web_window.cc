// SPDX-License-Identifier: MIT
#include "shell/web_window.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#include <webkit2/webkit2.h>

#include <string>

#include "shell/file_drop.h"

namespace orvane {
namespace {

constexpr const char kCookieFileName[] = "cookies";
// How long a compositor may take to act on an activation token before the
// window is mapped anew instead. An honoured token makes the window active
// within one round trip to the compositor.
constexpr unsigned kTokenAnswerMs = 1500;

// The settings the page relies on, set explicitly so an engine default that
// changes between versions cannot change the page's behaviour.
void apply_settings(WebKitWebView* view) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  g_object_set(settings, "enable-javascript", TRUE, "enable-webgl", TRUE, "enable-webaudio",
               TRUE, "enable-page-cache", TRUE, "javascript-can-access-clipboard", FALSE,
               "enable-back-forward-navigation-gestures", FALSE, "enable-developer-extras",
               FALSE, nullptr);
}

void delete_handler(gpointer data, GClosure*) { delete static_cast<NewWindowHandler*>(data); }

GtkWidget* create_cb(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
  const auto& handler = *static_cast<NewWindowHandler*>(data);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  std::string url = uri != nullptr ? uri : "";
  if (handler && handler(url, std::string()) == NewWindowDecision::Deny) return nullptr;
  return GTK_WIDGET(open_related_window(view, url, handler));
}

void connect_new_window_handler(WebKitWebView* view, const NewWindowHandler& handler) {
  g_signal_connect_data(view, "create", G_CALLBACK(create_cb), new NewWindowHandler(handler),
                        delete_handler, GConnectFlags(0));
}

void ready_to_show_cb(WebKitWebView* view, gpointer) {
  GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
  if (gtk_widget_is_toplevel(window)) gtk_widget_show_all(window);
}

void close_cb(WebKitWebView* view, gpointer) {
  GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
  if (gtk_widget_is_toplevel(window)) gtk_widget_destroy(window);
}

GObjectPtr<WebKitWebContext> make_context(const std::optional<std::string>& data_directory) {
  if (!data_directory) return GObjectPtr<WebKitWebContext>::ref(webkit_web_context_get_default());
  auto manager = GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
      "base-data-directory", data_directory->c_str(), "base-cache-directory",
      data_directory->c_str(), nullptr));
  auto context = GObjectPtr<WebKitWebContext>::adopt(
      webkit_web_context_new_with_website_data_manager(manager.get()));
  std::string cookie_file = *data_directory + "/" + kCookieFileName;
  webkit_cookie_manager_set_persistent_storage(
      webkit_website_data_manager_get_cookie_manager(manager.get()), cookie_file.c_str(),
      WEBKIT_COOKIE_PERSISTENT_STORAGE_TEXT);
  return context;
}

}  // namespace

WebKitWebView* open_related_window(WebKitWebView* parent, const std::string& url,
                                   const NewWindowHandler& on_new_window) {
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(parent));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), url.c_str());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(view, "ready-to-show", G_CALLBACK(ready_to_show_cb), nullptr);
  g_signal_connect(view, "close", G_CALLBACK(close_cb), nullptr);
  connect_new_window_handler(view, on_new_window);
  install_file_drop(view);
  return view;
}

WebWindow::WebWindow(const WindowDescription& description)
    : label_(description.label),
      context_(make_context(description.data_directory)),
      on_new_window_(description.on_new_window) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // The shell destroys the window itself; keep it alive until then.
  g_object_ref_sink(window_);
  gtk_window_set_title(GTK_WINDOW(window_), description.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), description.width, description.height);
  gtk_window_set_resizable(GTK_WINDOW(window_), description.resizable);

  box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window_), box_);
  web_view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(),
                                           nullptr));
  apply_settings(web_view_);
  connect_new_window_handler(web_view_, on_new_window_);
  install_file_drop(web_view_);
  gtk_box_pack_end(GTK_BOX(box_), GTK_WIDGET(web_view_), TRUE, TRUE, 0);

  gtk_widget_show_all(window_);
  webkit_web_view_load_uri(web_view_, description.url.c_str());
}

WebWindow::~WebWindow() {
  if (token_check_source_ != 0) g_source_remove(token_check_source_);
  gtk_widget_destroy(window_);
  g_object_unref(window_);
}

GtkWindow* WebWindow::gtk_window() const { return GTK_WINDOW(window_); }

void WebWindow::show() { gtk_widget_show(window_); }

void WebWindow::hide() { gtk_widget_hide(window_); }

bool WebWindow::visible() const { return gtk_widget_get_visible(window_); }

void WebWindow::focus() {
  if (!visible()) return;
  guint32 timestamp = gtk_get_current_event_time();
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
  // Requests from the tray arrive without an input event; the X server's
  // time keeps window managers from treating the request as stale.
  if (timestamp == GDK_CURRENT_TIME && gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window)) {
    timestamp = gdk_x11_get_server_time(gdk_window);
  }
  gtk_window_present_with_time(GTK_WINDOW(window_), timestamp);
}

void WebWindow::bring_to_front(const std::string& activation_token) {
  GdkWindow* gdk_window = gtk_widget_get_window(window_);
#ifdef GDK_WINDOWING_WAYLAND
  if (gdk_window != nullptr && GDK_IS_WAYLAND_WINDOW(gdk_window)) {
    bring_to_front_on_wayland(gdk_window, activation_token);
    return;
  }
#endif
  if (!activation_token.empty()) {
    // Marks the window with the panel's startup id, which also completes
    // the startup sequence the panel began for this action.
    gtk_window_set_startup_id(GTK_WINDOW(window_), activation_token.c_str());
  }
  show();
  gtk_window_deiconify(GTK_WINDOW(window_));
  focus();
}

void WebWindow::bring_to_front_on_wayland(GdkWindow* gdk_window,
                                          const std::string& activation_token) {
#ifdef GDK_WINDOWING_WAYLAND
  if (!activation_token.empty()) {
    // The next focus request of the display carries this token.
    gdk_wayland_display_set_startup_notification_id(gdk_window_get_display(gdk_window),
                                                    activation_token.c_str());
    show();
    gtk_window_present(GTK_WINDOW(window_));
    // A stale token, or one issued for another purpose, only marks the
    // window as wanting attention.
    if (token_check_source_ != 0) g_source_remove(token_check_source_);
    token_check_source_ = g_timeout_add(kTokenAnswerMs, check_token_honoured_cb, this);
    return;
  }
  if (!visible()) {
    show();
    return;
  }
  remap_unless_active(gdk_window);
#else
  (void)gdk_window;
  (void)activation_token;
#endif
}

void WebWindow::remap_unless_active(GdkWindow* gdk_window) {
  // The compositor tells the window whether it is the active one; a
  // minimized window never is.
  if ((gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_FOCUSED) != 0) return;
  hide();
  show();
}

int WebWindow::check_token_honoured_cb(void* data) {
  auto* self = static_cast<WebWindow*>(data);
  self->token_check_source_ = 0;
  GdkWindow* gdk_window = gtk_widget_get_window(self->window_);
  if (gdk_window != nullptr && self->visible()) self->remap_unless_active(gdk_window);
  return G_SOURCE_REMOVE;
}

void WebWindow::set_menu_bar(GtkWidget* menu_bar) {
  gtk_box_pack_start(GTK_BOX(box_), menu_bar, FALSE, FALSE, 0);
  gtk_widget_show_all(menu_bar);
}

void WebWindow::evaluate_script(const std::string& script) {
  webkit_web_view_evaluate_javascript(web_view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

}  // namespace orvane
