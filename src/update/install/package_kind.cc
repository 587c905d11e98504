// SPDX-License-Identifier: MIT
#include "update/install/package_kind.h"

#include <array>

// The packaging step finds this text in the executable and overwrites its
// last three bytes ("UNK" in an unpackaged build). `used` keeps it in the
// binary; `volatile` keeps every read from being folded to the initial text.
extern "C" {
extern volatile const char orvane_package_marker[28];
[[gnu::used]] volatile const char orvane_package_marker[28] = "ORVANE_PACKAGE_KIND_TAG:UNK";
}

namespace orvane {

std::string_view package_kind_name(PackageKind kind) {
  switch (kind) {
    case PackageKind::Deb: return "deb";
    case PackageKind::Rpm: return "rpm";
    case PackageKind::AppImage: return "appimage";
    case PackageKind::Unknown: return "unknown";
  }
  return "unknown";
}

PackageKind parse_package_marker(std::string_view marker) {
  if (marker.size() != kPackageMarkerSize) return PackageKind::Unknown;
  if (marker.substr(0, kPackageMarkerPrefix.size()) != kPackageMarkerPrefix) {
    return PackageKind::Unknown;
  }
  std::string_view code = marker.substr(kPackageMarkerPrefix.size());
  if (code == "DEB") return PackageKind::Deb;
  if (code == "RPM") return PackageKind::Rpm;
  if (code == "APP") return PackageKind::AppImage;
  return PackageKind::Unknown;
}

PackageKind current_package_kind() {
  std::array<char, sizeof(orvane_package_marker)> copy{};
  std::size_t length = 0;
  // A patched marker may carry a NUL early; the text ends there.
  while (length < copy.size() && orvane_package_marker[length] != '\0') {
    copy[length] = orvane_package_marker[length];
    ++length;
  }
  return parse_package_marker(std::string_view(copy.data(), length));
}

BuildFacts current_build_facts() {
  BuildFacts facts;
  facts.kind = current_package_kind();
  return facts;
}

}  // namespace orvane
