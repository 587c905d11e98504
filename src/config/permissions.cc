// SPDX-License-Identifier: MIT
#include "config/permissions.h"

#include <algorithm>
#include <array>

namespace orvane {
namespace {

// Commands a compiled-in page in the window "main" may invoke, by group.
constexpr std::array<std::string_view, 99> kGrantedCommands = {
    // Application information and listeners (8).
    "app:version", "app:name", "app:identifier", "app:default_window_icon", "app:app_show",
    "app:app_hide", "app:register_listener", "app:remove_listener",
    // Events (4).
    "event:emit", "event:emit_to", "event:listen", "event:unlisten",
    // Images (5).
    "image:new", "image:from_bytes", "image:from_path", "image:rgba", "image:size",
    // Menus (22).
    "menu:new", "menu:append", "menu:prepend", "menu:insert", "menu:remove", "menu:remove_at",
    "menu:items", "menu:get", "menu:popup", "menu:create_default", "menu:set_as_app_menu",
    "menu:set_as_window_menu", "menu:text", "menu:set_text", "menu:is_enabled",
    "menu:set_enabled", "menu:set_accelerator", "menu:set_as_windows_menu",
    "menu:set_as_help_menu", "menu:is_checked", "menu:set_checked", "menu:set_icon",
    // Paths (8).
    "path:resolve_directory", "path:resolve", "path:normalize", "path:join", "path:dirname",
    "path:extname", "path:basename", "path:is_absolute",
    // Resources (1).
    "resources:close",
    // Tray (12).
    "tray:new", "tray:get_by_id", "tray:remove_by_id", "tray:set_icon", "tray:set_menu",
    "tray:set_tooltip", "tray:set_title", "tray:set_visible", "tray:set_temp_dir_path",
    "tray:set_icon_as_template", "tray:set_show_menu_on_left_click", "tray:set_icon_theme",
    // Web views (4).
    "webview:get_all_webviews", "webview:webview_position", "webview:webview_size",
    "webview:internal_toggle_devtools",
    // Windows (28).
    "window:get_all_windows", "window:scale_factor", "window:inner_position",
    "window:outer_position", "window:inner_size", "window:outer_size", "window:is_fullscreen",
    "window:is_minimized", "window:is_maximized", "window:is_focused", "window:is_decorated",
    "window:is_resizable", "window:is_maximizable", "window:is_minimizable",
    "window:is_closable", "window:is_visible", "window:is_enabled", "window:title",
    "window:current_monitor", "window:primary_monitor", "window:monitor_from_point",
    "window:available_monitors", "window:cursor_position", "window:theme",
    "window:is_always_on_top", "window:internal_toggle_maximize", "window:inner_bounds",
    "window:outer_bounds",
    // Dialogs (3).
    "dialog:message", "dialog:open", "dialog:save",
    // Updates (4).
    "updater:check", "updater:download", "updater:install", "updater:download_and_install",
};

// The only window whose page can be granted a command.
constexpr std::string_view kGrantedWindowLabel = "main";

}  // namespace

// Grants only when all three hold: the command is listed, the window is "main" and the page is
// local. A listed "app:version" asked for from a window labelled "settings", or from a remote
// page, is refused like an unlisted one with "Command app:version not allowed by ACL"; the refusal
// does not say which condition failed.
PermissionDecision check_page_permission(std::string_view command, std::string_view window_label,
                                         PageOrigin origin) {
  // A linear scan over the table, matching the full name exactly and case-sensitively.
  const bool granted = std::find(kGrantedCommands.begin(), kGrantedCommands.end(), command) !=
                       kGrantedCommands.end();
  if (granted && window_label == kGrantedWindowLabel && origin == PageOrigin::Local) {
    // A grant carries an empty message, so callers test the flag, not the text.
    return PermissionDecision{true, {}};
  }
  // The refusal names the command exactly as it was given.
  std::string refusal = "Command ";
  refusal.append(command).append(" not allowed by ACL");
  return PermissionDecision{false, std::move(refusal)};
}

// The table size, 99, the sum of its group counts: 8, 4, 5, 22, 8, 1, 12, 4, 28, 3 and 4.
std::size_t granted_command_count() { return kGrantedCommands.size(); }

}  // namespace orvane
