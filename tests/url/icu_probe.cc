// SPDX-License-Identifier: MIT
// Parses hosts the way the program does, after loading one library first:
//   icu_probe LIBRARY|- HOST...
// LIBRARY is opened before anything else (as WebKit maps its ICU into the
// program); "-" opens nothing. Prints "<ICU major> <ASCII host or error>"
// per host. Exits 2 when LIBRARY cannot be opened.
#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "url/icu_library.h"
#include "url/url.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  if (std::string(argv[1]) != "-" && dlopen(argv[1], RTLD_NOW | RTLD_GLOBAL) == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  for (int i = 2; i < argc; ++i) {
    const auto url = orvane::parse_url("https://" + std::string(argv[i]) + "/");
    const auto& icu = orvane::url_detail::process_icu_library();
    std::printf("%d %s\n", icu.loaded() ? icu.major_version() : 0,
                url.ok() ? std::string(url->host()).c_str() : url.error().c_str());
  }
  return 0;
}
