// SPDX-License-Identifier: MIT
// Test tool for the package version readers.
//   package_version_probe deb|rpm|program FILE
// Prints two lines: the version text as the package holds it (an RPM's as
// "Version-Release") and the semantic version the updater reads from it.
// Exit status 1: the package's version cannot be read; 2: usage, unreadable
// file.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "update/install/package_version.h"

namespace {

int print(const std::string& raw, const orvane::Result<orvane::Version, std::string>& version) {
  std::printf("%s\n", raw.c_str());
  if (!version) {
    std::fprintf(stderr, "%s\n", version.error().c_str());
    return 1;
  }
  std::printf("%s\n", orvane::version_text(*version).c_str());
  return 0;
}

int fail(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s deb|rpm|program FILE\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[2]);
    return 2;
  }
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
  const std::string_view kind = argv[1];
  if (kind == "deb") {
    auto text = orvane::read_deb_version(bytes);
    if (!text) return fail(text.error());
    return print(*text, orvane::version_from_debian(*text));
  }
  if (kind == "rpm") {
    auto tags = orvane::read_rpm_version(bytes);
    if (!tags) return fail(tags.error());
    return print(tags->version + "-" + tags->release, orvane::version_from_rpm(*tags));
  }
  if (kind == "program") {
    auto text = orvane::read_program_version(bytes);
    if (!text) return fail(text.error());
    return print(*text, orvane::parse_version(*text));
  }
  std::fprintf(stderr, "usage: %s deb|rpm|program FILE\n", argv[0]);
  return 2;
}
