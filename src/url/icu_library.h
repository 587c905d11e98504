// SPDX-License-Identifier: MIT
#pragma once

// ICU's libicuuc, loaded at run time (internal to the URL library).
//
// ICU puts its major version into both its soname (libicuuc.so.72) and every
// C symbol (uidna_openUTS46_72), so a program linked against one ICU cannot
// start where another is installed. The program is built on one distribution
// and installed on others, so it finds whichever ICU the system has instead:
// WebKitGTK links libicuuc everywhere, so one is always installed and usually
// already mapped in the process.

#include <string>
#include <vector>

#include <unicode/uidna.h>
#include <unicode/utypes.h>
#include <unicode/uversion.h>

namespace orvane::url_detail {

// The ICU functions the host parser calls, resolved from one libicuuc.
struct IcuFunctions {
  decltype(&uidna_openUTS46) open_uts46 = nullptr;
  decltype(&uidna_close) close = nullptr;
  decltype(&uidna_nameToASCII_UTF8) name_to_ascii_utf8 = nullptr;
  decltype(&u_errorName) error_name = nullptr;
};

// One libicuuc found at construction, or the reason none was found.
// Immutable after construction, so one instance may serve any number of
// threads at once.
class IcuLibrary {
 public:
  // The libicuuc files the process has loaded, in load order (full paths
  // as the loader reports them).
  static std::vector<std::string> loaded_names();
  // The loader's search path for this process, then the usual library
  // directories of the distribution families.
  static std::vector<std::string> library_directories();
  // Every "libicuuc.so.N" (or "libicuuc.so.N.M") in `directories`, one path
  // per major version N from the first directory that has it, newest first.
  static std::vector<std::string> system_names(const std::vector<std::string>& directories);
  // loaded_names(), then system_names(library_directories()), then the
  // development link "libicuuc.so": no range of versions is assumed.
  static std::vector<std::string> default_names();

  // The first usable library of default_names(). Thread: any.
  IcuLibrary();
  // Looks for each of `names` already loaded in the process, then loads the
  // first that opens and has every function, with the symbols suffixed by
  // the major version of the file ("_72" for "libicuuc.so.72", and for
  // "libicuuc.so" when it links to "libicuuc.so.72.1") or, failing those,
  // unsuffixed. Never throws; a failure is kept in error(). Thread: any.
  explicit IcuLibrary(const std::vector<std::string>& names);

  // The library stays loaded for the life of the process: ICU keeps caches
  // (normalization data) that only u_cleanup frees, and WebKit uses the same
  // copy. Copying would only duplicate the pointers, so it is not offered.
  IcuLibrary(const IcuLibrary&) = delete;
  IcuLibrary& operator=(const IcuLibrary&) = delete;
  ~IcuLibrary() = default;

  bool loaded() const { return error_.empty(); }
  // Why no ICU could be used: each name tried and what failed, "" when loaded.
  const std::string& error() const { return error_; }
  // REQUIRES: loaded()
  const IcuFunctions& functions() const { return functions_; }
  // ICU's major version as the library itself reports it (72 for 72.1).
  // REQUIRES: loaded()
  int major_version() const { return major_version_; }

 private:
  bool resolve(void* handle, const std::string& name);

  IcuFunctions functions_;
  int major_version_ = 0;
  std::string error_;
};

// The libicuuc of the process (default_names()), found on first use.
//
// The one object of its kind: parse_url is a free function called from the
// updater, the shell and worker threads, and a loaded library is a property
// of the process anyway (the dynamic loader keeps one copy per soname). The
// object is created once under the language's thread-safe initialization
// and never changes afterwards; tests that need another library construct
// their own IcuLibrary and pass it to parse_host.
// Thread: any.
const IcuLibrary& process_icu_library();

}  // namespace orvane::url_detail
