// SPDX-License-Identifier: MIT
// One in-place installation of an AppImage package (a gzip'd tar archive or
// the file itself) over an installed program file, as the updater does it:
//   install_bench PACKAGE INSTALLED_FILE
// Staging happens beside INSTALLED_FILE (TMPDIR is its directory), so the
// final rename stays on one file system. Exits 1 on failure.
#include <cstdio>
#include <filesystem>

#include "mapped_file.h"
#include "update/install/install.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PACKAGE INSTALLED_FILE\n", argv[0]);
    return 2;
  }
  orvane::bench::MappedFile package(argv[1]);
  if (!package.ok()) {
    std::fprintf(stderr, "%s\n", package.error().c_str());
    return 2;
  }
  orvane::InstallEnvironment env;
  env.installed_path = std::filesystem::absolute(argv[2]);
  env.temp_dir = env.installed_path.parent_path();

  auto installed =
      orvane::install_update(package.bytes(), orvane::PackageKind::AppImage, env);
  if (!installed.ok()) {
    std::fprintf(stderr, "%s\n", installed.error().to_string().c_str());
    return 1;
  }
  return 0;
}
