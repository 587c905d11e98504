// SPDX-License-Identifier: MIT
#pragma once

#include <string_view>

namespace orvane {

// How the running copy was packaged; chooses the installation method and
// fills the "bundle_type" address placeholder.
enum class PackageKind { Deb, Rpm, AppImage, Unknown };

// "deb", "rpm", "appimage" or "unknown".
std::string_view package_kind_name(PackageKind kind);

// The 24-byte prefix of the marker that the packaging step patches; the
// marker is this prefix followed by a three-letter code.
inline constexpr std::string_view kPackageMarkerPrefix = "ORVANE_PACKAGE_KIND_TAG:";
inline constexpr std::size_t kPackageMarkerSize = 27;

// Reads a marker text: exactly 27 bytes, the prefix, then "DEB", "RPM" or
// "APP". Anything else is Unknown.
PackageKind parse_package_marker(std::string_view marker);

// The kind recorded in this executable's marker. The marker is read through
// a volatile object at every call, so the value written by the packaging
// step is seen even though the compiler knows the initial text.
PackageKind current_package_kind();

// Facts fixed when the program is built or packaged.
struct BuildFacts {
  std::string_view os = "linux";
  std::string_view arch = "x86_64";
  PackageKind kind = PackageKind::Unknown;
};

// The facts of this executable.
BuildFacts current_build_facts();

}  // namespace orvane
