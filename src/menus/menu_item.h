// SPDX-License-Identifier: MIT
#pragma once

#include <string_view>

#include "shell/application.h"

typedef struct _GtkWidget GtkWidget;

namespace orvane {

// A menu item whose activation goes into the application-wide menu stream
// with `id`. `label` may hold a mnemonic ("_Reload"). Thread: main.
GtkWidget* make_menu_item(Application& app, std::string_view label, std::string_view id);

}  // namespace orvane
