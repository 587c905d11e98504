// SPDX-License-Identifier: MIT
// JSON text in: parse it, read it as a release manifest and, when valid,
// choose the package and decide on the version for every package kind.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "update/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using nlohmann::json;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  json value = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return 0;

  orvane::UpdateResult<orvane::UpdateManifest> manifest = orvane::read_update_manifest(value);
  if (!manifest.ok()) {
    if (manifest.error().kind != orvane::UpdateErrorKind::InvalidManifest ||
        manifest.error().message.empty()) {
      __builtin_trap();
    }
    return 0;
  }
  (void)orvane::manifest_text(manifest.value());

  orvane::Version installed;
  installed.minor = 1;
  for (orvane::PackageKind kind : {orvane::PackageKind::Deb, orvane::PackageKind::Rpm,
                                   orvane::PackageKind::AppImage, orvane::PackageKind::Unknown}) {
    orvane::BuildFacts facts;
    facts.kind = kind;
    auto offer = orvane::make_update_offer(manifest.value(), installed, facts, value,
                                           orvane::RequestSettings{});
    if (!offer.ok() && offer.error().kind != orvane::UpdateErrorKind::NoPackageForTarget) {
      __builtin_trap();
    }
  }
  return 0;
}
