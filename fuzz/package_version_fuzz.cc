// SPDX-License-Identifier: MIT
// Arbitrary bytes to the package version readers. The first byte chooses the
// package kind (Deb, Rpm, AppImage); the rest is the package. Every reader
// must end with a value or an error, stay inside the bytes (the sanitizers
// watch) and agree with the check built on it. Violations abort.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "update/install/package_version.h"

namespace {

void fail(const char* what) {
  std::fprintf(stderr, "package_version_fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const orvane::PackageKind kKinds[] = {orvane::PackageKind::Deb, orvane::PackageKind::Rpm,
                                               orvane::PackageKind::AppImage};
  const orvane::PackageKind kind = kKinds[data[0] % 3];
  std::span<const unsigned char> package(data + 1, size - 1);

  switch (kind) {
    case orvane::PackageKind::Deb: {
      auto text = orvane::read_deb_version(package);
      if (text) (void)orvane::version_from_debian(*text);
      break;
    }
    case orvane::PackageKind::Rpm: {
      auto tags = orvane::read_rpm_version(package);
      if (tags) {
        if (tags->version.find('\0') != std::string::npos) fail("NUL inside the Version tag");
        (void)orvane::version_from_rpm(*tags);
      }
      break;
    }
    default: {
      auto plain = orvane::read_program_version(package);
      if (plain && (plain->empty() || plain->size() > orvane::kMaxMarkerVersionSize)) {
        fail("marker version outside its size bounds");
      }
      (void)orvane::read_archived_program_version(package);
      break;
    }
  }

  // The check accepts exactly what reads as the offered version; a package
  // whose version it reads is accepted for that version and refused for the
  // running one.
  static const orvane::Version kRunning = orvane::parse_version("0.1.0").value();
  auto found = orvane::read_package_version(package, kind);
  auto checked = orvane::check_package_version(package, kind, "0.2.0", kRunning);
  const bool is_offered = found && std::holds_alternative<orvane::Version>(*found) &&
                          orvane::compare_versions(std::get<orvane::Version>(*found),
                                                   orvane::parse_version("0.2.0").value()) ==
                              std::strong_ordering::equal;
  const bool left_to_installer = found && std::holds_alternative<std::monostate>(*found);
  if (checked.ok() != (is_offered || left_to_installer))
    fail("the check disagrees with the reader");
  if (found && std::holds_alternative<orvane::Version>(*found)) {
    const std::string text = orvane::version_text(std::get<orvane::Version>(*found));
    auto same = orvane::check_package_version(package, kind, text, kRunning);
    const bool newer = orvane::is_newer(std::get<orvane::Version>(*found), kRunning);
    if (same.ok() != newer) fail("a package offered as its own version is judged wrongly");
  }
  return 0;
}
