// SPDX-License-Identifier: MIT
#include "menus/indicator_library.h"

#include <dlfcn.h>

#include <array>
#include <utility>

namespace orvane {
namespace {

// Tried in array order: the two versioned names first, then the unversioned ones; for each suffix
// the Ayatana name comes first.
constexpr std::array<const char*, 4> kLibraryNames = {
    "libayatana-appindicator3.so.1", "libappindicator3.so.1", "libayatana-appindicator3.so",
    "libappindicator3.so"};

// Values of the library's AppIndicatorCategory and AppIndicatorStatus enums.
constexpr int kCategoryApplicationStatus = 0;
constexpr int kStatusActive = 1;

}  // namespace

// Each name is opened and its three functions looked up, and the first library with all three is
// returned. A failure to open adds one line with dlerror's text, or the name when dlerror gives
// nothing. A library missing functions adds "<name>: missing indicator functions". If all four
// fail, the result is the fatal message followed by four lines.
Result<IndicatorLibrary, std::string> IndicatorLibrary::load() {
  std::string errors;
  for (const char* name : kLibraryNames) {
    // RTLD_NOW resolves all of the library's symbols at open time, so an incomplete install fails
    // here rather than on a later call. RTLD_LOCAL keeps its symbols out of global lookup.
    void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      const char* reason = dlerror();
      errors.append("\n").append(reason != nullptr ? reason : name);
      continue;
    }
    IndicatorLibrary library;
    library.handle_ = handle;
    library.new_with_path_ = reinterpret_cast<decltype(new_with_path_)>(
        dlsym(handle, "app_indicator_new_with_path"));
    library.set_status_ =
        reinterpret_cast<decltype(set_status_)>(dlsym(handle, "app_indicator_set_status"));
    library.set_menu_ =
        reinterpret_cast<decltype(set_menu_)>(dlsym(handle, "app_indicator_set_menu"));
    // All three pointers must be present; create, set_active and set_menu call them without
    // checks.
    if (library.new_with_path_ == nullptr || library.set_status_ == nullptr ||
        library.set_menu_ == nullptr) {
      errors.append("\n").append(name).append(": missing indicator functions");
      continue;
    }
    return library;
  }
  return "Failed to load ayatana-appindicator3 or appindicator3 dynamic library" + errors;
}

// The handle is taken and the source nulled; the function pointers are plain copies.
IndicatorLibrary::IndicatorLibrary(IndicatorLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      new_with_path_(other.new_with_path_),
      set_status_(other.set_status_),
      set_menu_(other.set_menu_) {}

IndicatorLibrary::~IndicatorLibrary() {
  // The library registers GObject types, which can never be unloaded safely;
  // the handle stays open for the life of the process.
}

// The strings are passed as C strings for the duration of the call. The result is returned
// unchecked and may be null, which callers must test.
IndicatorLibrary::Indicator* IndicatorLibrary::create(const std::string& id,
                                                      const std::string& icon_name,
                                                      const std::string& icon_theme_path) const {
  return new_with_path_(id.c_str(), icon_name.c_str(), kCategoryApplicationStatus,
                        icon_theme_path.c_str());
}

void IndicatorLibrary::set_active(Indicator* indicator) const {
  set_status_(indicator, kStatusActive);
}

void IndicatorLibrary::set_menu(Indicator* indicator, GtkMenu* menu) const {
  set_menu_(indicator, menu);
}

}  // namespace orvane
