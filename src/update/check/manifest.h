// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/result.h"
#include "update/check/date_time.h"
#include "update/check/version.h"
#include "update/install/package_kind.h"
#include "update/update_error.h"
#include "url/url.h"

namespace orvane {

// One package in a release manifest.
struct PlatformEntry {
  Url url;
  std::string signature;  // base64 of a minisign signature file
};

// The release document served by the endpoint.
struct UpdateManifest {
  Version version;
  std::optional<std::string> notes;
  std::optional<DateTime> pub_date;
  // Per-platform form when present; otherwise the flat entry serves all.
  std::optional<std::map<std::string, PlatformEntry>> platforms;
  std::optional<PlatformEntry> flat;
  std::optional<Url> url;               // top-level "url", read in both forms
  std::optional<std::string> signature;  // top-level "signature"
};

// Request settings the update facility was configured with; the download
// reuses them. This program configures none.
struct RequestSettings {
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<long> timeout_seconds;
  std::optional<std::string> proxy;
};

// The result of a check that found a newer release.
struct UpdateOffer {
  std::string installed_version;  // canonical text
  std::string offered_version;    // canonical text, leading "v"s dropped
  std::optional<DateTime> published_at;
  std::optional<std::string> notes;
  std::string target;  // "linux"
  Url package_url;
  std::string signature;
  std::string raw_manifest;  // the JSON document as received (the body's bytes)
  RequestSettings request;
};

// A release manifest is a small document. These bounds keep a hostile
// endpoint from exhausting memory (an endless body) or the stack (deep
// nesting reaching a recursive walk).
inline constexpr std::uint64_t kMaxManifestBytes = std::uint64_t{1} << 20;
inline constexpr int kMaxManifestDepth = 64;

// Longest debug rendering of a manifest, before the ellipsis.
inline constexpr std::size_t kMaxDebugRenderingBytes = 4096;

struct ManifestLimits {
  std::uint64_t max_bytes = kMaxManifestBytes;
  int max_depth = kMaxManifestDepth;  // arrays and objects nested in each other
};

// Parses a manifest body as JSON. A body above `limits.max_bytes` is refused
// unread; nesting deeper than `limits.max_depth` is refused while parsing,
// before the deep part is built. The error is a description of what is
// wrong with the body. Pure.
Result<nlohmann::json, std::string> parse_manifest_json(std::string_view body,
                                                        ManifestLimits limits = {});

// `text` for a one-line debug record: line breaks and tabs become spaces,
// and text beyond `limit` bytes is cut at a character boundary and replaced
// by "…". Pure.
std::string bounded_rendering(std::string_view text,
                              std::size_t limit = kMaxDebugRenderingBytes);

// Reads a JSON value as a manifest. Errors are InvalidManifest with the
// description of what is wrong, naming the field. Null counts as absent for
// every key but "version" and "name"; "pub_date" is checked before the form
// (per-platform or flat). Pure.
UpdateResult<UpdateManifest> read_update_manifest(const nlohmann::json& value);

// A one-line rendering of a manifest for diagnostics, bounded by
// kMaxDebugRenderingBytes.
std::string manifest_text(const UpdateManifest& manifest);

// The target keys tried for `facts`, in order: "<os>-<arch>-<kind>" (when the
// kind is known), then "<os>-<arch>".
std::vector<std::string> target_keys(const BuildFacts& facts);

// Chooses the package for `facts` (writing the "Searching for updater target"
// debug record per key) and then decides on the version: nullopt when the
// offered version is not newer; NoPackageForTarget when no key resolves.
// `raw_manifest` is the document as received; the offer keeps it as is.
UpdateResult<std::optional<UpdateOffer>> make_update_offer(const UpdateManifest& manifest,
                                                           const Version& installed,
                                                           const BuildFacts& facts,
                                                           std::string raw_manifest,
                                                           const RequestSettings& request);

}  // namespace orvane
