// SPDX-License-Identifier: MIT
#include "menus/menu_bar.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "menus/menu_item.h"
#include "shell/main_window.h"

namespace orvane {
namespace {

// A key with its modifiers, displayed beside an Edit item; the zero defaults mean no key.
struct Shortcut {
  guint key = 0;
  GdkModifierType modifiers = GdkModifierType(0);
};

// The label may hold a mnemonic underscore ("Cu_t").
struct EditItem {
  const char* label;
  const char* command;  // a WebKit editing command
  Shortcut shortcut;
};

// Displays the shortcut next to the label without binding it: the keys keep
// reaching the page, which handles them itself.
void show_shortcut(GtkWidget* item, Shortcut shortcut) {
  // A mnemonic item's child is normally a GtkAccelLabel; any other child is left alone.
  GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
  if (GTK_IS_ACCEL_LABEL(label)) {
    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), shortcut.key, shortcut.modifiers);
  }
}

// Heap-allocated per item and owned by the signal connection: delete_action frees it when the item
// is destroyed.
struct Action {
  Application* app;  // the application outlives its menus
  std::function<void(const AppHandle&)> run;
};

// A shared handle is made on each activation, which requires the application to be owned by an
// AppHandle, as Application::create ensures.
void action_cb(GtkMenuItem*, gpointer data) {
  auto* action = static_cast<Action*>(data);
  action->run(action->app->shared_from_this());
}

void delete_action(gpointer data, GClosure*) { delete static_cast<Action*>(data); }

GtkWidget* action_item(Application& app, const char* label,
                       std::function<void(const AppHandle&)> run) {
  GtkWidget* item = gtk_menu_item_new_with_mnemonic(label);
  g_signal_connect_data(item, "activate", G_CALLBACK(action_cb), new Action{&app, std::move(run)},
                        delete_action, GConnectFlags(0));
  return item;
}

// Items are appended in list order, so the menu shows them exactly as listed.
GtkWidget* submenu(const char* label, std::initializer_list<GtkWidget*> items) {
  GtkWidget* menu = gtk_menu_new();
  for (GtkWidget* item : items) gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  GtkWidget* top = gtk_menu_item_new_with_mnemonic(label);
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
  return top;
}

// Without a compositing window manager the web engine does not always
// repaint what a closed menu covered; asking for a redraw when a menu hides
// clears the leftover patch.
void repaint_page_cb(GtkWidget* web_view) { gtk_widget_queue_draw(web_view); }

// SWAPPED makes the web view the callback's first argument. Because g_signal_connect_object is
// used, the connection ends when the web view is destroyed, so the menu never redraws a freed
// view.
void repaint_page_when_closed(GtkWidget* top, WebWindow& window) {
  GtkWidget* menu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(top));
  g_signal_connect_object(menu, "hide", G_CALLBACK(repaint_page_cb), window.web_view(),
                          G_CONNECT_SWAPPED);
}

// The command is copied into the lambda because the EditItem is a temporary. The main window is
// looked up at each activation, so once it is gone the item does nothing.
GtkWidget* edit_item(Application& app, const EditItem& edit) {
  std::string command = edit.command;
  GtkWidget* item = action_item(app, edit.label, [command](const AppHandle& handle) {
    if (WebWindow* window = handle->find_window(kMainWindowLabel)) {
      webkit_web_view_execute_editing_command(window->web_view(), command.c_str());
    }
  });
  show_shortcut(item, edit.shortcut);
  return item;
}

}  // namespace

// Fails before building any widget when there is no main window. The handler joins the menu stream
// only after the bar is attached, so a failed call leaves no handler behind.
ShellStatus create_menu_bar(const AppHandle& app, MenuEventHandler menu_handler,
                            FileMenuActions file_actions) {
  WebWindow* window = app->find_window(kMainWindowLabel);
  if (window == nullptr) {
    return ShellError{ShellErrorKind::Menu, "there is no main window for the menu bar"};
  }
  Application& shell = *app;
  // Ctrl and Ctrl+Shift; for example, Redo is shown as Ctrl+Shift+Z.
  const auto control = GDK_CONTROL_MASK;
  const auto control_shift = GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK);

  GtkWidget* file = submenu("_File", {action_item(shell, "C_lose Window", file_actions.close_window),
                                      action_item(shell, "_Quit", file_actions.quit)});
  GtkWidget* edit = submenu(
      "_Edit", {edit_item(shell, {"Undo", WEBKIT_EDITING_COMMAND_UNDO, {GDK_KEY_z, control}}),
                edit_item(shell, {"Redo", WEBKIT_EDITING_COMMAND_REDO, {GDK_KEY_z, control_shift}}),
                gtk_separator_menu_item_new(),
                edit_item(shell, {"Cu_t", WEBKIT_EDITING_COMMAND_CUT, {GDK_KEY_x, control}}),
                edit_item(shell, {"_Copy", WEBKIT_EDITING_COMMAND_COPY, {GDK_KEY_c, control}}),
                edit_item(shell, {"_Paste", WEBKIT_EDITING_COMMAND_PASTE, {GDK_KEY_v, control}}),
                edit_item(shell, {"Select _All", WEBKIT_EDITING_COMMAND_SELECT_ALL,
                                  {GDK_KEY_a, control}})});
  // Reload is not run here: its activation goes into the menu stream as "reload", for the handlers
  // to act on.
  GtkWidget* view = submenu("_View", {make_menu_item(shell, "Reload", kReloadMenuId)});

  GtkWidget* bar = gtk_menu_bar_new();
  // Every top-level menu gets the repaint hook, so closing File, Edit or View each redraws the
  // page.
  for (GtkWidget* top : {file, edit, view}) {
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
    repaint_page_when_closed(top, *window);
  }
  window->set_menu_bar(bar);
  app->add_menu_handler(std::move(menu_handler));
  return {};
}

}  // namespace orvane
