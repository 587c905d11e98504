// SPDX-License-Identifier: MIT
#pragma once

#include <string>

#include "base/result.h"

typedef struct _GtkMenu GtkMenu;

namespace orvane {

// The application-indicator library, loaded at run time so the program runs
// on desktops that ship either fork (or, for the error, neither).
class IndicatorLibrary {
 public:
  // Tries "libayatana-appindicator3.so.1", "libappindicator3.so.1",
  // "libayatana-appindicator3.so", "libappindicator3.so" in this order. The
  // error is the fatal message followed by the four load errors, one per line.
  static Result<IndicatorLibrary, std::string> load();

  IndicatorLibrary(IndicatorLibrary&& other) noexcept;
  IndicatorLibrary& operator=(IndicatorLibrary&&) = delete;
  ~IndicatorLibrary();

  using Indicator = void;  // an AppIndicator GObject
  Indicator* create(const std::string& id, const std::string& icon_name,
                    const std::string& icon_theme_path) const;
  void set_active(Indicator* indicator) const;
  void set_menu(Indicator* indicator, GtkMenu* menu) const;

 private:
  IndicatorLibrary() = default;
  void* handle_ = nullptr;
  void* (*new_with_path_)(const char*, const char*, int, const char*) = nullptr;
  void (*set_status_)(void*, int) = nullptr;
  void (*set_menu_)(void*, GtkMenu*) = nullptr;
};

}  // namespace orvane
