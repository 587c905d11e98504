// SPDX-License-Identifier: MIT
#include "update/check/manifest.h"

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "update/updater_log.h"

namespace orvane {
namespace {

using nlohmann::json;

// Every shape problem becomes an InvalidManifest error carrying the message.
UpdateError invalid(std::string message) {
  return UpdateError::make(UpdateErrorKind::InvalidManifest, std::move(message));
}

// nlohmann's type name, such as "number", "array" or "null", goes into the messages.
std::string type_of(const json& value) { return value.type_name(); }

// A JSON string literal; bytes that are not UTF-8 are replaced rather than
// thrown on. Only ever given strings, which serialize without recursion.
std::string quoted(const std::string& text) {
  // Compact dump (indent -1) without ASCII escaping; with the replace handler invalid UTF-8
  // becomes U+FFFD instead of throwing.
  return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

// Gives messages such as "invalid type for `platforms.linux-x86_64.url`: number, expected a
// string".
UpdateError invalid_type(std::string_view field, const json& value, std::string_view expected) {
  std::string message = "invalid type for `";
  message.append(field).append("`: ").append(type_of(value)).append(", expected ");
  message.append(expected);
  return invalid(std::move(message));
}

// A key counts as present when it exists and is not null.
const json* present(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

UpdateResult<std::optional<std::string>> optional_string(const json& object, const char* key) {
  const json* value = present(object, key);
  // Absent and null both give an empty optional; any other non-string is an error naming its type.
  if (value == nullptr) return std::optional<std::string>();
  if (!value->is_string()) return invalid_type(key, *value, "a string or null");
  return std::optional<std::string>(value->get<std::string>());
}

UpdateResult<Url> absolute_url(std::string_view field, const std::string& text) {
  // The parser's own message is kept after the field name.
  Result<Url, std::string> url = parse_url(text);
  if (!url.ok()) {
    std::string message = "invalid value for `";
    message.append(field).append("`: ").append(url.error());
    return invalid(std::move(message));
  }
  return std::move(url).value();
}

UpdateResult<Version> read_version(const json& value) {
  if (!value.is_string()) return invalid_type("version", value, "a string");
  std::string_view text = value.get_ref<const std::string&>();
  // Release tags are often written "v1.2.3"; only lower-case "v"s go.
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  Result<Version, std::string> version = parse_version(text);
  if (!version.ok()) return invalid("invalid value for `version`: " + version.error());
  return std::move(version).value();
}

// One entry of "platforms"; every entry must be well formed.
UpdateResult<PlatformEntry> read_platform_entry(const std::string& key, const json& value) {
  const std::string path = "platforms." + key;
  if (!value.is_object()) return invalid_type(path, value, "an object");
  auto url = value.find("url");
  // Entries use find rather than present, so a null url or signature counts as given and fails the
  // string check with type "null".
  if (url == value.end()) return invalid("missing field `url` in `" + path + "`");
  if (!url->is_string()) return invalid_type(path + ".url", *url, "a string");
  auto signature = value.find("signature");
  if (signature == value.end()) return invalid("missing field `signature` in `" + path + "`");
  if (!signature->is_string()) return invalid_type(path + ".signature", *signature, "a string");
  // Both field types are checked before the URL is parsed, so a wrong signature type is reported
  // even when the URL is also bad.
  UpdateResult<Url> parsed = absolute_url(path + ".url", url->get<std::string>());
  if (!parsed.ok()) return std::move(parsed).error();
  return PlatformEntry{std::move(parsed).value(), signature->get<std::string>()};
}

}  // namespace

UpdateResult<UpdateManifest> read_update_manifest(const json& value) {
  if (!value.is_object()) {
    return invalid("invalid type: " + type_of(value) + ", expected an update manifest object");
  }
  UpdateManifest manifest;

  // "name" is a second spelling of "version"; giving both is a duplicate.
  auto version_it = value.find("version");
  auto name_it = value.find("name");
  // Checked before either is read, so giving both fails even when one of them is null.
  if (version_it != value.end() && name_it != value.end()) {
    return invalid("duplicate field `version`");
  }
  const json* version_value = nullptr;
  if (version_it != value.end()) version_value = &*version_it;
  // At most one of the two is set here; a null value still counts as given and fails in
  // read_version.
  if (name_it != value.end()) version_value = &*name_it;
  if (version_value != nullptr) {
    UpdateResult<Version> version = read_version(*version_value);
    if (!version.ok()) return std::move(version).error();
    manifest.version = std::move(version).value();
  }

  // Fields are read in a fixed order and the first error returns, so a bad notes type is reported
  // before a bad pub_date.
  UpdateResult<std::optional<std::string>> notes = optional_string(value, "notes");
  if (!notes.ok()) return std::move(notes).error();
  manifest.notes = std::move(notes).value();

  UpdateResult<std::optional<std::string>> pub_date = optional_string(value, "pub_date");
  if (!pub_date.ok()) return std::move(pub_date).error();
  // `pub_date` holds an optional; has_value asks whether a string was given.
  if (pub_date->has_value()) {
    Result<DateTime, std::string> date = parse_rfc3339(**pub_date);
    if (!date.ok()) return invalid("invalid value for `pub_date`: " + date.error());
    manifest.pub_date = date.value();
  }

  // Absent or null platforms both leave the map unset, which selects the flat url/signature form
  // below.
  if (const json* platforms = present(value, "platforms")) {
    if (!platforms->is_object()) {
      return invalid_type("platforms", *platforms, "a map of platform entries or null");
    }
    std::map<std::string, PlatformEntry> entries;
    // One bad entry rejects the whole manifest, even an entry for another platform; keys of a JSON
    // object are unique, so emplace never meets a duplicate.
    for (const auto& [key, entry] : platforms->items()) {
      UpdateResult<PlatformEntry> read = read_platform_entry(key, entry);
      if (!read.ok()) return std::move(read).error();
      entries.emplace(key, std::move(read).value());
    }
    manifest.platforms = std::move(entries);
  }

  // Top-level "url" and "signature" are read in both forms.
  UpdateResult<std::optional<std::string>> url_text = optional_string(value, "url");
  if (!url_text.ok()) return std::move(url_text).error();
  // A top-level url is parsed and checked even when platforms are given.
  if (url_text->has_value()) {
    UpdateResult<Url> url = absolute_url("url", **url_text);
    if (!url.ok()) return std::move(url).error();
    manifest.url = std::move(url).value();
  }
  UpdateResult<std::optional<std::string>> signature = optional_string(value, "signature");
  if (!signature.ok()) return std::move(signature).error();
  manifest.signature = std::move(signature).value();

  // A missing version is reported only after every other field has passed its own checks.
  if (version_value == nullptr) return invalid("missing field `version`");

  // Only without platforms are url and signature required; together they form the flat entry that
  // serves any target.
  if (!manifest.platforms.has_value()) {
    if (!manifest.url.has_value()) {
      return invalid("the `url` field was not set on the updater response");
    }
    if (!manifest.signature.has_value()) {
      return invalid("the `signature` field was not set on the updater response");
    }
    manifest.flat = PlatformEntry{*manifest.url, *manifest.signature};
  }
  return manifest;
}

// With a known package kind the more specific key comes first, e.g. os linux and arch x86_64 give
// "linux-x86_64-" plus the kind name, then "linux-x86_64".
std::vector<std::string> target_keys(const BuildFacts& facts) {
  std::string base;
  base.append(facts.os).append("-").append(facts.arch);
  std::vector<std::string> keys;
  if (facts.kind != PackageKind::Unknown) {
    keys.push_back(base + "-" + std::string(package_kind_name(facts.kind)));
  }
  keys.push_back(base);
  return keys;
}

UpdateResult<std::optional<UpdateOffer>> make_update_offer(const UpdateManifest& manifest,
                                                           const Version& installed,
                                                           const BuildFacts& facts,
                                                           std::string raw_manifest,
                                                           const RequestSettings& request) {
  // The package is chosen first: a document without a package for this
  // build is an error even when its version is not newer.
  const std::vector<std::string> keys = target_keys(facts);
  const PlatformEntry* chosen = nullptr;
  for (const std::string& key : keys) {
    log::debug(kUpdaterLogTarget, "Searching for updater target '" + key + "' in release data");
    // When platforms are present the flat entry is ignored; only an exact key match counts.
    if (manifest.platforms.has_value()) {
      auto it = manifest.platforms->find(key);
      if (it != manifest.platforms->end()) chosen = &it->second;
    } else if (manifest.flat.has_value()) {
      // The flat form matches the first key tried.
      chosen = &*manifest.flat;
    }
    if (chosen != nullptr) break;
  }
  // The message lists every key tried, e.g. `["linux-x86_64"]`.
  if (chosen == nullptr) {
    std::string list = "[";
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (i > 0) list += ", ";
      list += "\"" + keys[i] + "\"";
    }
    list += "]";
    return UpdateError::make(UpdateErrorKind::NoPackageForTarget,
                             "None of the fallback platforms `" + list +
                                 "` were found in the response `platforms` object");
  }

  // An equal or older version gives no offer and no error.
  if (!is_newer(manifest.version, installed)) return std::optional<UpdateOffer>();

  UpdateOffer offer;
  offer.installed_version = version_text(installed);
  offer.offered_version = version_text(manifest.version);
  offer.published_at = manifest.pub_date;
  offer.notes = manifest.notes;
  // The target is the OS alone, not the key that matched.
  offer.target = std::string(facts.os);
  offer.package_url = chosen->url;
  offer.signature = chosen->signature;
  offer.raw_manifest = std::move(raw_manifest);
  offer.request = request;
  return std::optional<UpdateOffer>(std::move(offer));
}

std::string manifest_text(const UpdateManifest& manifest) {
  std::string text = "UpdateManifest { version: " + version_text(manifest.version);
  text += ", notes: ";
  text += manifest.notes.has_value() ? quoted(*manifest.notes) : "none";
  text += ", pub_date: ";
  text += manifest.pub_date.has_value() ? rfc3339_text(*manifest.pub_date) : "none";
  if (manifest.platforms.has_value()) {
    text += ", platforms: {";
    bool first = true;
    for (const auto& [key, entry] : *manifest.platforms) {
      // A manifest may hold many entries; the rest would be cut anyway.
      if (text.size() > kMaxDebugRenderingBytes) break;
      text += first ? " " : ", ";
      first = false;
      // Signatures are left out of the rendering; each entry shows its key and URL only.
      text += quoted(key) + ": " + entry.url.href();
    }
    text += " }";
  } else if (manifest.flat.has_value()) {
    // The flat form shows only its URL.
    text += ", url: " + manifest.flat->url.href();
  }
  text += " }";
  return bounded_rendering(text);
}

}  // namespace orvane
