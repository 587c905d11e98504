// SPDX-License-Identifier: MIT
#include "update/check/update_check.h"

#include <array>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/cancel.h"
#include "base/log.h"
#include "update/net/http_client.h"
#include "update/updater_log.h"

namespace orvane {
namespace {

using nlohmann::json;

// The version as it may stand inside an address: controls, "+" and bytes
// above 0x7F percent-encoded (so a build part "+b5" arrives as "%2Bb5").
std::string encode_version_text(std::string_view text) {
  // Each byte is written as two hex digits, high nibble first, so a DEL byte (0x7F) becomes "%7F".
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes above 0x7F are encoded one at a time, so every byte of a multi-byte UTF-8 character
    // gets its own "%XX" triple.
    if (byte < 0x20 || byte == 0x7F || byte > 0x7F || c == '+') {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}

// Replaces every occurrence of `from`, scanning left to right.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    // Resuming after the inserted text means a replacement that itself contains `from` is not
    // scanned again.
    at += to.size();
  }
}

// Fills the placeholders of an endpoint's serialization. The path form has
// braces percent-encoded by the URL serializer; the query keeps them.
std::string fill_placeholders(std::string address, std::string_view version,
                              const BuildFacts& facts) {
  const std::string_view kind = package_kind_name(facts.kind);
  // Each placeholder appears twice: the percent-encoded spelling matches a path, where the
  // serializer has encoded the braces, and the literal spelling matches a query.
  const std::array<std::pair<std::string_view, std::string_view>, 8> replacements = {{
      {"%7B%7Bcurrent_version%7D%7D", version},
      {"%7B%7Btarget%7D%7D", facts.os},
      {"%7B%7Barch%7D%7D", facts.arch},
      {"%7B%7Bbundle_type%7D%7D", kind},
      {"{{current_version}}", version},
      {"{{target}}", facts.os},
      {"{{arch}}", facts.arch},
      {"{{bundle_type}}", kind},
  }};
  // Each pair is applied in turn over the whole address, so a placeholder may occur any number of
  // times and in either part.
  for (const auto& [placeholder, value] : replacements) replace_all(address, placeholder, value);
  return address;
}

UpdateError http_failure(std::string message) {
  return UpdateError::make(UpdateErrorKind::HttpFailure, std::move(message));
}

}  // namespace

UpdateResult<std::monostate> check_updater_settings(const UpdaterSettings& settings) {
  if (settings.endpoints.empty()) {
    return UpdateError::make(UpdateErrorKind::NoEndpoints,
                             "Updater does not have any endpoints set.");
  }
  // Endpoints are checked in order, and the first bad one decides the error; an unparsable address
  // is reported before any scheme check.
  for (const std::string& endpoint : settings.endpoints) {
    Result<Url, std::string> url = parse_url(endpoint);
    if (!url.ok()) return UpdateError::make(UpdateErrorKind::InvalidAddress, url.error());
    if (url->scheme() != "https") {
      return UpdateError::make(
          UpdateErrorKind::InsecureEndpoint,
          "The configured updater endpoint must use a secure protocol like `https`.");
    }
  }
  return std::monostate{};
}

UpdateResult<std::optional<UpdateOffer>> fetch_update_offer(const UpdaterSettings& settings,
                                                            const Version& installed,
                                                            const BuildFacts& facts,
                                                            const CancelToken* cancel) {
  // Default-constructed, so there are no extra headers, no timeout and no proxy; the same value is
  // copied into every request and into the offer.
  const RequestSettings request_settings;  // this program configures none
  // Encoded once and shared by every endpoint.
  const std::string version = encode_version_text(version_text(installed));

  // Holds the error of the most recent endpoint that failed in a way that lets the loop move on; a
  // later success clears it.
  std::optional<UpdateError> last_error;
  std::optional<std::string> raw_manifest;
  std::optional<UpdateManifest> manifest;

  for (const std::string& endpoint : settings.endpoints) {
    Result<Url, std::string> parsed = parse_url(endpoint);
    if (!parsed.ok()) return UpdateError::make(UpdateErrorKind::InvalidAddress, parsed.error());
    // The parsed endpoint is serialized, its placeholders are filled, and the result is parsed
    // again, so the filled address is validated before use.
    Result<Url, std::string> address =
        parse_url(fill_placeholders(parsed->href(), version, facts));
    if (!address.ok()) return UpdateError::make(UpdateErrorKind::InvalidAddress, address.error());
    log::debug(kUpdaterLogTarget, "checking for updates " + address->href());

    HttpRequest request;
    request.url = address->href();
    request.headers = request_settings.headers;
    request.timeout_seconds = request_settings.timeout_seconds;
    request.proxy = request_settings.proxy;
    request.cancel = cancel;
    // Added after the configured headers are copied, so the JSON accept header goes with every
    // request.
    add_accept_header(request.headers, "application/json");

    std::string body;
    HttpHandlers handlers;
    // Only a success answer's body is wanted (204 has none).
    handlers.on_head = [](const HttpResponseHead& head) {
      // Returning false declines the body of any other status; the status itself is still judged
      // below.
      return head.status >= 200 && head.status < 300 && head.status != 204;
    };
    handlers.on_body = [&body](std::span<const unsigned char> chunk) {
      body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
      return true;
    };
    // Uses the same bound that parse_manifest_json applies by default, so no body that passes here
    // is refused there for size.
    handlers.max_body_bytes = kMaxManifestBytes;
    Result<HttpResponseHead, HttpError> response = http_get(request, handlers);
    // A cancelled check asks no other endpoint and records nothing.
    if (is_cancelled(cancel)) return http_failure("update check cancelled");

    if (!response.ok()) {
      const HttpError& error = response.error();
      if (error.stage == HttpError::Stage::TooLarge) {
        return http_failure("the release manifest is too large: " + error.message);
      }
      // A client that cannot be made, or a success answer whose body cannot
      // be read, ends the check; a transport failure moves on.
      if (error.stage != HttpError::Stage::Request) return http_failure(error.message);
      log::error(kUpdaterLogTarget, "failed to check for updates: " + error.message);
      last_error = http_failure(error.message);
      continue;
    }
    const long status = response->status;
    // A 204 ends the whole check with nullopt: no later endpoint is asked, and any error an
    // earlier endpoint recorded is dropped.
    if (status == 204) {
      log::debug(kUpdaterLogTarget, "update endpoint returned 204 No Content");
      return std::optional<UpdateOffer>();
    }
    // Moves on without touching last_error. If every endpoint answers this way, the check ends in
    // NoManifest.
    if (status < 200 || status > 299) {
      log::error(kUpdaterLogTarget,
                 "update endpoint did not respond with a successful status code");
      continue;
    }

    // A body that is not valid JSON ends the check here instead of trying the next endpoint.
    Result<json, std::string> value = parse_manifest_json(body);
    if (!value.ok()) {
      return http_failure("error decoding response body for url (" + response->url +
                          "): " + value.error());
    }
    // The rendering is the text as received, cut short: nothing recursive
    // walks the untrusted value, and nothing is built for a record that no
    // sink would keep.
    if (log::enabled()) {
      log::debug(kUpdaterLogTarget, "update response: " + bounded_rendering(body));
    }
    UpdateResult<UpdateManifest> read = read_update_manifest(value.value());
    // The body is kept before the read result is checked, so the offer carries exactly the bytes
    // that were received.
    raw_manifest = std::move(body);
    if (!read.ok()) {
      log::error(kUpdaterLogTarget,
                 "failed to deserialize update response: " + read.error().message);
      last_error = std::move(read).error();
      continue;
    }
    manifest = std::move(read).value();
    if (log::enabled()) {
      log::debug(kUpdaterLogTarget, "parsed release response " + manifest_text(*manifest));
    }
    // Clearing the error stops an earlier endpoint's failure from hiding this success.
    last_error.reset();
    break;
  }

  // A recorded error takes precedence over NoManifest. For example, if A fails in transport and B
  // answers 500, the error from A is returned.
  if (last_error.has_value()) return std::move(*last_error);
  if (!manifest.has_value()) {
    return UpdateError::make(UpdateErrorKind::NoManifest,
                             "Could not fetch a valid release JSON from the remote");
  }
  // make_update_offer then picks the target's package and decides whether the offered version is
  // newer.
  return make_update_offer(*manifest, installed, facts, std::move(*raw_manifest),
                           request_settings);
}

}  // namespace orvane
