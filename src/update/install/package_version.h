// SPDX-License-Identifier: MIT
// The version a verified package carries inside its signed bytes. The release
// manifest is not signed, so the version it offers proves nothing; the
// package's own version does. Read before anything is installed, it must be
// the offered version and newer than the running one: an old, genuinely
// signed package offered under a new number is refused.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"
#include "update/check/version.h"
#include "update/install/package_kind.h"
#include "update/update_error.h"

namespace orvane {

// Every program carries "ORVANE_PROGRAM_VERSION_TAG:<semantic version>\0",
// written by the build next to the package-kind marker. An in-place update
// reads the version of the new program from it.
inline constexpr std::string_view kVersionMarkerPrefix = "ORVANE_PROGRAM_VERSION_TAG:";
// The longest version text a marker may hold.
inline constexpr std::size_t kMaxMarkerVersionSize = 256;

// The version fields of an RPM header.
struct RpmVersionTags {
  std::string version;     // tag 1001
  std::string release;     // tag 1002
  bool has_epoch = false;  // tag 1003 present
};

// The readers return the package's own version text or a description of why
// it cannot be read. Each bounds what it reads (sizes in the .cc files) and
// never reads outside `bytes`. Pure; thread: any.
//
// .deb: the Version field of the control file, found as dpkg finds it: the
// ar member after "debian-binary" (members named "_..." passed over) must be
// control.tar[.gz|.xz|.zst], and its "control" entry holds the field.
Result<std::string, std::string> read_deb_version(std::span<const unsigned char> bytes);
// .rpm: the Version, Release and Epoch tags of the main header, behind the
// 96-byte lead and the signature header.
Result<RpmVersionTags, std::string> read_rpm_version(std::span<const unsigned char> bytes);
// A program file: the text of its first version marker.
Result<std::string, std::string> read_program_version(std::span<const unsigned char> bytes);
// A gzip'd tar: the version marker of its first regular "*.AppImage" entry,
// the entry an in-place update installs. Monostate when the archive has no
// such entry (the installer refuses that archive itself).
Result<std::variant<std::monostate, std::string>, std::string> read_archived_program_version(
    std::span<const unsigned char> bytes);

// How packaging writes a semantic version (the one place that maps them):
//   semantic version      Debian Version        RPM Version / Release
//   1.2.3                 1.2.3                 1.2.3 / 1
//   1.2.3-rc.1            1.2.3~rc.1            1.2.3~rc.1 / 1
//   1.2.3-rc-2            1.2.3~rc~2            1.2.3~rc~2 / 1
//   1.2.3+build.7         1.2.3+build.7         1.2.3+build.7 / 1
//   1.2.3-rc.1+b-7        1.2.3~rc.1+b~7        1.2.3~rc.1+b~7 / 1
// Every "-" becomes "~" (both package managers sort "~" before everything, as
// a pre-release sorts before its release; neither allows a bare "-" in an
// upstream version); "+" and the build part stay. Semantic versions never hold
// "~", so the way back is exact: every "~" becomes "-", and the result must be
// a strict semantic version. Not ours, so refused: a Debian epoch ("1:") or
// revision ("-1"), an RPM Epoch tag, an RPM Release other than "1".
Result<Version, std::string> version_from_debian(std::string_view text);
Result<Version, std::string> version_from_rpm(const RpmVersionTags& tags);

// The semantic version a package of `kind` carries (AppImage and Unknown:
// the program or the archived AppImage). Monostate when the bytes are not a
// package of that kind at all, by the installer's own content test, or a
// gzip'd tar holds no AppImage: install_update refuses those with its own
// error. Thread: any (pure).
Result<std::variant<std::monostate, Version>, std::string> read_package_version(
    std::span<const unsigned char> bytes, PackageKind kind);

// The check between verification and installation: the package's own
// version must equal `offered` (every part, the build part too) and be newer
// than `running` by the update order. PackageVersionMismatch naming the
// package's, the offered and the running version otherwise, or when the
// version cannot be read. Bytes that are no package of `kind` pass here and
// are refused by install_update. Pure; thread: any.
UpdateResult<std::monostate> check_package_version(std::span<const unsigned char> package,
                                                   PackageKind kind, std::string_view offered,
                                                   const Version& running);

}  // namespace orvane
