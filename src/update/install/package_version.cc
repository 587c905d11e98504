// SPDX-License-Identifier: MIT
#include "update/install/package_version.h"

#include <algorithm>

#include "update/install/install_internal.h"

namespace orvane {
namespace {

// The Release that scripts/make-package and the RPM spec file write.
constexpr std::string_view kOurRpmRelease = "1";

// Reverses the packaging map: every "~" becomes "-", and the result must parse as a semantic
// version. For example, "1.2.3~rc.1+b~7" becomes "1.2.3-rc.1+b-7". The error quotes the text as
// the package holds it, not the rewritten copy.
Result<Version, std::string> version_from_package_text(std::string_view text) {
  std::string semantic(text);
  std::replace(semantic.begin(), semantic.end(), '~', '-');
  auto parsed = parse_version(semantic);
  if (!parsed) {
    return "\"" + std::string(text) + "\" is not a packaged semantic version (" +
           std::move(parsed).error() + ")";
  }
  return std::move(parsed).value();
}

}  // namespace

Result<Version, std::string> version_from_debian(std::string_view text) {
  // Any ':' counts as an epoch, so "1:1.2.3" is refused before any rewrite.
  if (text.find(':') != std::string_view::npos) {
    return "Debian version \"" + std::string(text) + "\" has an epoch";
  }
  // Our packaging turns every semantic "-" into "~", so a "-" left here can only be a Debian
  // revision. "1.2.3-1" is refused.
  if (text.find('-') != std::string_view::npos) {
    return "Debian version \"" + std::string(text) + "\" has a revision";
  }
  return version_from_package_text(text);
}

Result<Version, std::string> version_from_rpm(const RpmVersionTags& tags) {
  // Used only to name the version in refusals, e.g. "1.2.3~rc.1-1".
  const std::string shown = tags.version + "-" + tags.release;
  if (tags.has_epoch) return "RPM version " + shown + " has an epoch";
  // An exact text comparison: a Release of "01" or "2" is refused as well.
  if (tags.release != kOurRpmRelease) {
    return "RPM version " + shown + " has a release other than " + std::string(kOurRpmRelease);
  }
  return version_from_package_text(tags.version);
}

Result<std::variant<std::monostate, Version>, std::string> read_package_version(
    std::span<const unsigned char> bytes, PackageKind kind) {
  using Found = std::variant<std::monostate, Version>;
  switch (kind) {
    case PackageKind::Deb: {
      // Bytes that fail the installer's own deb test give monostate, not an error.
      // check_package_version lets them pass, and install_update refuses them later.
      if (!install_detail::is_debian_package(bytes)) return Found{};
      auto text = read_deb_version(bytes);
      if (!text) return std::move(text).error();
      auto version = version_from_debian(*text);
      if (!version) return std::move(version).error();
      return Found{std::move(version).value()};
    }
    case PackageKind::Rpm: {
      if (!install_detail::is_rpm_package(bytes)) return Found{};
      auto tags = read_rpm_version(bytes);
      if (!tags) return std::move(tags).error();
      auto version = version_from_rpm(*tags);
      if (!version) return std::move(version).error();
      return Found{std::move(version).value()};
    }
    // Both kinds fall through to the program reading below the switch.
    case PackageKind::AppImage:
    case PackageKind::Unknown:
      break;
  }
  std::string text;
  // A gzip stream is read as a tar holding the AppImage. Anything else is read as the program file
  // itself, through its first version marker.
  if (install_detail::is_gzip_stream(bytes)) {
    auto archived = read_archived_program_version(bytes);
    if (!archived) return std::move(archived).error();
    // No regular "*.AppImage" entry: monostate, left for the installer to refuse.
    if (std::holds_alternative<std::monostate>(*archived)) return Found{};
    text = std::get<std::string>(std::move(archived).value());
  } else {
    auto marked = read_program_version(bytes);
    if (!marked) return std::move(marked).error();
    text = std::move(marked).value();
  }
  // Parsed directly, with no "~" rewrite, because the marker is written in semantic form.
  auto version = parse_version(text);
  if (!version) {
    return "the program's version marker \"" + text + "\" is not a semantic version (" +
           std::move(version).error() + ")";
  }
  return Found{std::move(version).value()};
}

UpdateResult<std::monostate> check_package_version(std::span<const unsigned char> package,
                                                   PackageKind kind, std::string_view offered,
                                                   const Version& running) {
  // Formatted once up front, since every refusal below names the running version.
  const std::string running_text = version_text(running);
  auto refuse = [&](std::string why) {
    return UpdateError::make(UpdateErrorKind::PackageVersionMismatch, std::move(why));
  };
  auto offered_version = parse_version(offered);
  if (!offered_version) {
    return refuse("the offered version " + std::string(offered) + " is not a semantic version");
  }
  const std::string offered_text = version_text(*offered_version);
  auto found = read_package_version(package, kind);
  if (!found) {
    return refuse("the package's version cannot be read: " + std::move(found).error() +
                  "; offered " + offered_text + ", running " + running_text);
  }
  // Null means the bytes are no package of `kind`, which passes here by design.
  const auto* carried = std::get_if<Version>(&*found);
  if (carried == nullptr) return std::monostate{};
  const std::string carried_text = version_text(*carried);
  // The carried version must equal the offered one. Being newer than the running one is not
  // enough, so an old signed package offered under a new number fails here.
  if (compare_versions(*carried, *offered_version) != std::strong_ordering::equal) {
    return refuse("the package holds version " + carried_text + ", not the offered " +
                  offered_text + " (running " + running_text + ")");
  }
  // Checked second, so a package that matches the offer is still refused when it would not move
  // the program forward.
  if (!is_newer(*carried, running)) {
    return refuse("the package holds version " + carried_text +
                  ", which is not newer than the running " + running_text);
  }
  return std::monostate{};
}

}  // namespace orvane
