// SPDX-License-Identifier: MIT
#include "menus/menu_item.h"

#include <gtk/gtk.h>

#include <string>

namespace orvane {
namespace {

// One per item, owned by the signal connection and freed by delete_activation when the item is
// destroyed.
struct Activation {
  Application* app;  // the application outlives its menus
  std::string id;
};

// Passes the id to every menu handler through Application::emit_menu_event.
void activate_cb(GtkMenuItem*, gpointer data) {
  auto* activation = static_cast<Activation*>(data);
  activation->app->emit_menu_event(activation->id);
}

void delete_activation(gpointer data, GClosure*) { delete static_cast<Activation*>(data); }

}  // namespace

GtkWidget* make_menu_item(Application& app, std::string_view label, std::string_view id) {
  // The label is copied into a std::string because a string_view need not end in a NUL.
  GtkWidget* item = gtk_menu_item_new_with_mnemonic(std::string(label).c_str());
  g_signal_connect_data(item, "activate", G_CALLBACK(activate_cb),
                        new Activation{&app, std::string(id)}, delete_activation,
                        GConnectFlags(0));
  return item;
}

}  // namespace orvane
