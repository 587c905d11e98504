// SPDX-License-Identifier: MIT
// A manifest body in: parse it within the size and depth bounds (the
// product's, and small ones taken from the first byte so that both refusals
// are reached with short inputs), render it for a debug record, read it as a
// release manifest and, when valid, choose the package and decide on the
// version for every package kind.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "update/check/manifest.h"

namespace {

// The deepest nesting of arrays and objects in JSON text, counted on the
// text itself (brackets outside strings), independently of the parser. The
// parser reads a NUL byte as the end of the input, so counting stops there.
int nesting_of(std::string_view text) {
  int depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text.substr(0, text.find('\0'))) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

// Checks the refusals hold what they promise; traps otherwise.
void parse_within(std::string_view text, orvane::ManifestLimits limits) {
  auto value = orvane::parse_manifest_json(text, limits);
  if (!value.ok()) {
    if (value.error().empty()) __builtin_trap();
    return;
  }
  if (text.size() > limits.max_bytes) __builtin_trap();
  if (nesting_of(text) > limits.max_depth) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!text.empty()) {
    const auto control = static_cast<unsigned char>(text.front());
    orvane::ManifestLimits small;
    small.max_bytes = 64 + (control & 0x0F) * 64u;
    small.max_depth = control >> 4;
    parse_within(text.substr(1), small);
  }

  const std::string rendering = orvane::bounded_rendering(text, size / 2);
  if (rendering.size() > size / 2 + std::string_view("…").size()) __builtin_trap();

  auto value = orvane::parse_manifest_json(text);
  if (!value.ok()) return 0;

  orvane::UpdateResult<orvane::UpdateManifest> manifest =
      orvane::read_update_manifest(value.value());
  if (!manifest.ok()) {
    if (manifest.error().kind != orvane::UpdateErrorKind::InvalidManifest ||
        manifest.error().message.empty()) {
      __builtin_trap();
    }
    return 0;
  }
  const std::string rendered = orvane::manifest_text(manifest.value());
  if (rendered.size() > orvane::kMaxDebugRenderingBytes + std::string_view("…").size()) {
    __builtin_trap();
  }

  orvane::Version installed;
  installed.minor = 1;
  for (orvane::PackageKind kind : {orvane::PackageKind::Deb, orvane::PackageKind::Rpm,
                                   orvane::PackageKind::AppImage, orvane::PackageKind::Unknown}) {
    orvane::BuildFacts facts;
    facts.kind = kind;
    auto offer = orvane::make_update_offer(manifest.value(), installed, facts, std::string(text),
                                           orvane::RequestSettings{});
    if (!offer.ok() && offer.error().kind != orvane::UpdateErrorKind::NoPackageForTarget) {
      __builtin_trap();
    }
    if (offer.ok() && offer.value().has_value() && offer.value()->raw_manifest != text) {
      __builtin_trap();
    }
  }
  return 0;
}
