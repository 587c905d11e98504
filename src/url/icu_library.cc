// SPDX-License-Identifier: MIT
// The build defines U_DISABLE_RENAMING for this library, so the ICU headers
// declare the plain names (uidna_openUTS46) and nothing here can bind to one
// ICU's suffixed symbols by accident: every function comes from dlsym.
#include "url/icu_library.h"

#include <dirent.h>
#include <dlfcn.h>
#include <link.h>
#include <stdlib.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

namespace orvane::url_detail {
namespace {

constexpr std::string_view kBaseName = "libicuuc.so";

// Where distributions keep their libraries, for the x86-64 program: Debian's
// multiarch directories, the Red Hat and SUSE family's lib64, Arch's lib.
const char* const kLibraryDirectories[] = {
    "/usr/lib/x86_64-linux-gnu", "/lib/x86_64-linux-gnu", "/usr/lib64", "/lib64",
    "/usr/lib",                  "/lib",                  "/usr/local/lib",
};

std::string_view base_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The major version of an ICU file name: 72 for "libicuuc.so.72" and
// "libicuuc.so.72.1" (with or without a directory), none for "libicuuc.so"
// and for names of other libraries.
std::optional<int> major_in_name(std::string_view path) {
  std::string_view name = base_name(path);
  if (!name.starts_with(kBaseName) || name.size() < kBaseName.size() + 2 ||
      name[kBaseName.size()] != '.') {
    return std::nullopt;
  }
  name.remove_prefix(kBaseName.size() + 1);
  int major = 0;
  std::size_t digits = 0;
  while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9') {
    if (major > 100000) return std::nullopt;
    major = major * 10 + (name[digits] - '0');
    ++digits;
  }
  if (digits == 0 || (digits < name.size() && name[digits] != '.')) return std::nullopt;
  return major;
}

// The major version of the file a handle was opened from, following the
// development link "libicuuc.so" to the versioned file it names.
std::optional<int> major_of_handle(void* handle) {
  link_map* map = nullptr;
  if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr) {
    return std::nullopt;
  }
  if (const auto major = major_in_name(map->l_name)) return major;
  std::unique_ptr<char, decltype(&free)> real(realpath(map->l_name, nullptr), &free);
  return real ? major_in_name(real.get()) : std::nullopt;
}

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

template <typename Function>
bool find(void* handle, const char* base, const std::string& suffix, Function& out) {
  out = reinterpret_cast<Function>(dlsym(handle, (base + suffix).c_str()));
  return out != nullptr;
}

std::string last_load_error(const std::string& name) {
  const char* reason = dlerror();
  return reason != nullptr ? reason : name + ": cannot be loaded";
}

void add_unique(std::vector<std::string>& list, std::string item) {
  if (!item.empty() && std::find(list.begin(), list.end(), item) == list.end()) {
    list.push_back(std::move(item));
  }
}

// The loader's own search path for this process: LD_LIBRARY_PATH, the
// program's run path and the system's default directories.
void add_search_path(std::vector<std::string>& directories) {
  void* self = dlopen(nullptr, RTLD_LAZY);
  if (self == nullptr) return;
  Dl_serinfo size{};
  if (dlinfo(self, RTLD_DI_SERINFOSIZE, &size) == 0 && size.dls_size >= sizeof(Dl_serinfo)) {
    std::vector<unsigned char> buffer(size.dls_size);
    auto* info = reinterpret_cast<Dl_serinfo*>(buffer.data());
    *info = size;
    if (dlinfo(self, RTLD_DI_SERINFO, info) == 0) {
      for (unsigned int i = 0; i < info->dls_cnt; ++i) {
        if (info->dls_serpath[i].dls_name != nullptr) {
          add_unique(directories, info->dls_serpath[i].dls_name);
        }
      }
    }
  }
  dlclose(self);
}

}  // namespace

std::vector<std::string> IcuLibrary::loaded_names() {
  std::vector<std::string> names;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto& found = *static_cast<std::vector<std::string>*>(data);
        if (info->dlpi_name != nullptr && major_in_name(info->dlpi_name)) {
          add_unique(found, info->dlpi_name);
        }
        return 0;
      },
      &names);
  return names;
}

std::vector<std::string> IcuLibrary::library_directories() {
  std::vector<std::string> directories;
  add_search_path(directories);
  for (const char* directory : kLibraryDirectories) add_unique(directories, directory);
  return directories;
}

std::vector<std::string> IcuLibrary::system_names(const std::vector<std::string>& directories) {
  // One file per major version, from the first directory that has it; the
  // plain soname "libicuuc.so.72" before "libicuuc.so.72.1".
  std::map<int, std::string, std::greater<int>> by_major;
  for (const std::string& directory : directories) {
    std::unique_ptr<DIR, DirCloser> dir(opendir(directory.c_str()));
    if (!dir) continue;
    std::map<int, std::string> here;
    while (const dirent* entry = readdir(dir.get())) {
      const std::string_view name(entry->d_name);
      const auto major = major_in_name(name);
      if (!major || by_major.contains(*major)) continue;
      std::string& chosen = here[*major];
      if (chosen.empty() || name.size() < chosen.size()) chosen = std::string(name);
    }
    for (auto& [major, name] : here) {
      std::string path = directory;
      if (!path.ends_with('/')) path += '/';
      by_major.emplace(major, path + name);
    }
  }
  std::vector<std::string> names;
  for (auto& [major, path] : by_major) names.push_back(std::move(path));
  return names;
}

std::vector<std::string> IcuLibrary::default_names() {
  std::vector<std::string> names = loaded_names();
  for (std::string& name : system_names(library_directories())) add_unique(names, name);
  add_unique(names, std::string(kBaseName));
  return names;
}

IcuLibrary::IcuLibrary() : IcuLibrary(default_names()) {}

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
  // ICU suffixes every symbol with its major version ("_72"); builds made
  // without that renaming export the plain names.
  std::vector<std::string> suffixes;
  std::optional<int> major = major_in_name(name);
  if (!major) major = major_of_handle(handle);
  if (major) suffixes.push_back("_" + std::to_string(*major));
  suffixes.emplace_back();
  for (const std::string& suffix : suffixes) {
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
