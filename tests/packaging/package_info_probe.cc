// SPDX-License-Identifier: MIT
// Test tool: prints the program's compiled-in identity as one JSON object, so
// the packaging tests compare the package metadata with what the program
// itself carries instead of with a second copy of the texts.
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "config/app_context.h"

int main() {
  auto context = orvane::AppContext::create();
  if (!context.ok()) {
    std::fprintf(stderr, "%s\n", context.error().c_str());
    return 1;
  }
  const orvane::AppContext& app = context.value();
  orvane::PackageInfo info = app.package_info();
  nlohmann::json out = {
      {"product_name", std::string(info.product_name)},
      {"identifier", std::string(app.identifier())},
      {"version", std::string(info.version)},
      {"authors", std::string(info.authors)},
      {"description", std::string(info.description)},
      {"package_name", std::string(info.package_name)},
  };
  std::printf("%s\n", out.dump().c_str());
  return 0;
}
