// SPDX-License-Identifier: MIT
#include "menus/tray.h"

#include <gtk/gtk.h>
#include <gtk/gtkx.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <variant>

#include "menus/activation_token.h"
#include "menus/indicator_library.h"
#include "menus/menu_item.h"
#include "shell/gobject_ptr.h"
#include "shell/icon.h"

namespace orvane {
namespace {

constexpr const char kIconName[] = "orvane-tray-icon";

// A directory of the program's own, readable by the user only, that holds
// the icon file for the panel; removed with the tray.
class PrivateIconDir {
 public:
  static Result<PrivateIconDir, std::string> create() {
    const char* base = g_get_user_runtime_dir();
    std::string pattern = std::string(base) + "/orvane-tray-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      pattern = std::string(g_get_tmp_dir()) + "/orvane-tray-XXXXXX";
      if (mkdtemp(pattern.data()) == nullptr) {
        return std::string("failed to create the tray icon directory");
      }
    }
    PrivateIconDir dir;
    dir.path_ = pattern;
    return dir;
  }
  PrivateIconDir(PrivateIconDir&& other) noexcept : path_(std::move(other.path_)) {
    other.path_.clear();
  }
  PrivateIconDir& operator=(PrivateIconDir&&) = delete;
  ~PrivateIconDir() { remove(); }
  void remove() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    path_.clear();
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  PrivateIconDir() = default;
  std::filesystem::path path_;
};

// The indicator's fallback is a status icon, which a system tray embeds as a
// plug window of this process; nothing else here makes plugs.
bool fallback_icon_embedded() {
  bool embedded = false;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* window = toplevels; window != nullptr && !embedded; window = window->next) {
    embedded = GTK_IS_PLUG(window->data) && gtk_plug_get_embedded(GTK_PLUG(window->data));
  }
  g_list_free(toplevels);
  return embedded;
}

// The tray icon with its menu, kept by the application until its exit
// clean-up, which removes the icon from the panel and its file from disk.
class TrayIcon : public ShellResource {
 public:
  TrayIcon(const AppHandle& app, IndicatorLibrary library, PrivateIconDir icon_dir,
           GObjectPtr<GDBusConnection> bus, GtkWidget* menu, void* indicator,
           TrayPointerHandler pointer_handler)
      : app_(app),
        library_(std::move(library)),
        icon_dir_(std::move(icon_dir)),
        bus_(std::move(bus)),
        menu_(menu),
        indicator_(indicator),
        pointer_handler_(std::move(pointer_handler)),
        tokens_(bus_.get(), [app = app_](std::string token) {
          if (AppHandle handle = app.lock()) handle->offer_activation_token(std::move(token));
        }) {
    g_signal_connect(indicator_, "connection-changed", G_CALLBACK(connection_changed_cb), this);
  }
  ~TrayIcon() override {
    g_signal_handlers_disconnect_by_data(indicator_, this);
    g_object_unref(indicator_);
    gtk_widget_destroy(menu_);
    g_object_unref(menu_);
  }
  // The panel forgets the icon when the program's bus connection ends.
  void release_without_display() override { icon_dir_.remove(); }

  // Whether a tray shows the icon: a StatusNotifier host, or, where none
  // exists, an XEmbed system tray holding the indicator's fallback icon.
  bool shown() const {
    gboolean connected = FALSE;
    g_object_get(indicator_, "connected", &connected, nullptr);
    return connected != FALSE || fallback_icon_embedded();
  }

 private:
  // The indicator reports here when it loses the panel's watcher. The
  // application hears of it from its loop, after the library has settled,
  // and only if no tray shows the icon by then.
  static void connection_changed_cb(void*, gboolean connected, gpointer data) {
    if (connected) return;
    auto* tray = static_cast<TrayIcon*>(data);
    AppHandle app = tray->app_.lock();
    if (!app) return;
    app->post_to_main([weak = tray->app_] {
      AppHandle handle = weak.lock();
      if (handle && !handle->tray_shown()) handle->notify_tray_lost();
    });
  }

  std::weak_ptr<Application> app_;
  IndicatorLibrary library_;
  PrivateIconDir icon_dir_;
  GObjectPtr<GDBusConnection> bus_;  // may be empty: no session bus
  GtkWidget* menu_;   // one reference held
  void* indicator_;   // one reference held
  // Indicators deliver no pointer events; kept for trays that do.
  TrayPointerHandler pointer_handler_;
  ActivationTokenReceiver tokens_;
};

Result<std::monostate, std::string> write_icon(const AppContext& context,
                                           const std::filesystem::path& file) {
  auto pixbuf = icon_pixbuf(context.default_window_icon());
  GError* raw_error = nullptr;
  if (!gdk_pixbuf_save(pixbuf.get(), file.c_str(), "png", &raw_error, nullptr)) {
    GErrorPtr error(raw_error);
    return std::string("failed to write the tray icon: ") + error->message;
  }
  return std::monostate{};
}

}  // namespace

ShellStatus create_tray(const AppHandle& app, MenuEventHandler menu_handler,
                        TrayPointerHandler pointer_handler) {
  auto library = IndicatorLibrary::load();
  if (!library.ok()) return ShellError{ShellErrorKind::IndicatorLibrary, library.error()};

  GtkWidget* menu = gtk_menu_new();
  g_object_ref_sink(menu);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), make_menu_item(*app, "Show Orvane", kShowMenuId));
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), make_menu_item(*app, "Quit", kQuitMenuId));
  gtk_widget_show_all(menu);

  auto icon_dir = PrivateIconDir::create();
  if (!icon_dir.ok()) {
    gtk_widget_destroy(menu);
    g_object_unref(menu);
    return ShellError{ShellErrorKind::Tray, icon_dir.error()};
  }
  auto written = write_icon(app->context(), icon_dir->path() / (std::string(kIconName) + ".png"));
  if (!written.ok()) {
    gtk_widget_destroy(menu);
    g_object_unref(menu);
    return ShellError{ShellErrorKind::Tray, written.error()};
  }

  // The indicator asks for the session bus asynchronously and, separately,
  // watches for the StatusNotifier watcher. When the watcher's answer comes
  // first (a slow bus handshake on a loaded desktop), the library builds its
  // watcher proxy without a connection and the item never registers. With
  // the shared connection set up here first, its request completes at once.
  // Without a session bus the indicator falls back on its own.
  GError* bus_error = nullptr;
  auto bus = GObjectPtr<GDBusConnection>::adopt(
      g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &bus_error));
  GErrorPtr ignored_bus_error(bus_error);

  std::string id = "orvane-network-" + std::to_string(getpid());
  void* indicator = library->create(id, kIconName, icon_dir->path().string());
  if (indicator == nullptr) {
    gtk_widget_destroy(menu);
    g_object_unref(menu);
    return ShellError{ShellErrorKind::Tray, "failed to create the tray icon"};
  }
  library->set_menu(indicator, GTK_MENU(menu));
  library->set_active(indicator);

  auto tray = std::make_unique<TrayIcon>(app, std::move(library).value(),
                                         std::move(icon_dir).value(), std::move(bus), menu,
                                         indicator, std::move(pointer_handler));
  TrayIcon* raw = tray.get();
  app->add_menu_handler(std::move(menu_handler));
  app->set_tray_presence([raw] { return raw->shown(); });
  app->keep(std::move(tray));
  return {};
}

}  // namespace orvane
