// SPDX-License-Identifier: MIT
// Test tool for the package kind marker.
//   package_kind_probe          prints the kind recorded in its own marker,
//                               read the way the program reads it
//   package_kind_probe FILE     prints the kind recorded in the marker of
//                               another executable (an installed program)
// The output is the kind's name ("deb", "rpm", "appimage", "unknown").
// Exit status 2: FILE cannot be read or holds no single marker.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "update/install/package_kind.h"

namespace {

// The marker of an executable file: every place where the prefix starts a
// text longer than the prefix itself. The parser keeps the bare prefix as a
// literal of its own, followed at once by a NUL; that one is passed over.
// Each candidate is cut where the program cuts its marker: at the first NUL,
// at most 28 bytes.
std::vector<std::string> marker_candidates(const std::string& bytes) {
  std::vector<std::string> found;
  const std::string_view prefix = orvane::kPackageMarkerPrefix;
  for (std::size_t at = bytes.find(prefix); at != std::string::npos;
       at = bytes.find(prefix, at + 1)) {
    std::string_view rest(bytes.data() + at,
                          std::min<std::size_t>(bytes.size() - at, orvane::kPackageMarkerSize + 1));
    std::string_view text = rest.substr(0, rest.find('\0'));
    if (text.size() > prefix.size()) found.emplace_back(text);
  }
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 1) {
    std::printf("%s\n", std::string(orvane::package_kind_name(orvane::current_package_kind())).c_str());
    return 0;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s [EXECUTABLE]\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[1]);
    return 2;
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> candidates = marker_candidates(bytes);
  if (candidates.size() != 1) {
    std::fprintf(stderr, "%s: %s holds %zu package kind markers, expected one\n", argv[0],
                 argv[1], candidates.size());
    return 2;
  }
  std::printf("%s\n",
              std::string(orvane::package_kind_name(orvane::parse_package_marker(candidates[0])))
                  .c_str());
  return 0;
}
