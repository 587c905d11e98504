// SPDX-License-Identifier: MIT
// The build defines U_DISABLE_RENAMING for this library, so the ICU headers
// declare the plain names (uidna_openUTS46) and nothing here can bind to one
// ICU's suffixed symbols by accident: every function comes from dlsym.
#include "url/icu_library.h"

#include <dlfcn.h>

#include <optional>
#include <string_view>

namespace orvane::url_detail {
namespace {

constexpr int kNewestMajor = 90;
constexpr int kOldestMajor = 60;
constexpr std::string_view kBaseName = "libicuuc.so";

// The version at the end of "libicuuc.so.72", none for "libicuuc.so".
std::optional<int> version_in_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return std::nullopt;
  int version = 0;
  for (char c : name.substr(dot + 1)) {
    if (c < '0' || c > '9' || version > 1000) return std::nullopt;
    version = version * 10 + (c - '0');
  }
  return version;
}

// Symbol suffixes to try for a library file: its own version first; a file
// without one (the development link "libicuuc.so") may carry any. The plain
// names come last, for distributions that build ICU without renaming.
std::vector<std::string> suffixes_for(std::string_view name) {
  std::vector<std::string> suffixes;
  if (const auto version = version_in_name(name)) {
    suffixes.push_back("_" + std::to_string(*version));
  } else {
    for (int major = kNewestMajor; major >= kOldestMajor; --major) {
      suffixes.push_back("_" + std::to_string(major));
    }
  }
  suffixes.emplace_back();
  return suffixes;
}

template <typename Function>
bool find(void* handle, const char* base, const std::string& suffix, Function& out) {
  out = reinterpret_cast<Function>(dlsym(handle, (base + suffix).c_str()));
  return out != nullptr;
}

std::string last_load_error(const std::string& name) {
  const char* reason = dlerror();
  return reason != nullptr ? reason : name + ": cannot be loaded";
}

}  // namespace

std::vector<std::string> IcuLibrary::default_names() {
  std::vector<std::string> names;
  for (int major = kNewestMajor; major >= kOldestMajor; --major) {
    names.push_back(std::string(kBaseName) + "." + std::to_string(major));
  }
  names.emplace_back(kBaseName);
  return names;
}

IcuLibrary::IcuLibrary(const std::vector<std::string>& names) {
  // An ICU already in the process (WebKit's) comes first: a second copy
  // would only cost memory and could differ in its Unicode version.
  std::string problems;
  for (const std::string& name : names) {
    void* handle = dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL | RTLD_NOLOAD);
    if (handle != nullptr && resolve(handle, name)) return;
  }
  std::string last_error;
  for (const std::string& name : names) {
    void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      last_error = last_load_error(name);
      continue;
    }
    if (resolve(handle, name)) return;
    problems += "; " + name + " lacks the IDNA functions";
    // Not dlclose: a library once loaded may have registered state.
  }
  const std::string tried = names.empty()  ? std::string("no names")
                            : names.size() == 1 ? names.front()
                                                : names.front() + " to " + names.back();
  error_ = "ICU's libicuuc could not be loaded (tried " + tried + "; last error: " +
           (last_error.empty() ? std::string("none") : last_error) + problems + ")";
}

bool IcuLibrary::resolve(void* handle, const std::string& name) {
  for (const std::string& suffix : suffixes_for(name)) {
    IcuFunctions functions;
    decltype(&u_getVersion) get_version = nullptr;
    if (find(handle, "uidna_openUTS46", suffix, functions.open_uts46) &&
        find(handle, "uidna_close", suffix, functions.close) &&
        find(handle, "uidna_nameToASCII_UTF8", suffix, functions.name_to_ascii_utf8) &&
        find(handle, "u_errorName", suffix, functions.error_name) &&
        find(handle, "u_getVersion", suffix, get_version)) {
      UVersionInfo version{};
      get_version(version);
      functions_ = functions;
      major_version_ = version[0];
      error_.clear();
      return true;
    }
  }
  return false;
}

const IcuLibrary& process_icu_library() {
  // Initialized once, thread-safely, on first use; immutable from then on.
  // Never destroyed, like the library it describes: a worker thread that
  // still parses while the process exits must not meet a destroyed object.
  static const IcuLibrary& library = *new IcuLibrary();
  return library;
}

}  // namespace orvane::url_detail
