// SPDX-License-Identifier: MIT
// The network under the update road: one bounded, https-only HTTP client
// (proxies and the system's certificates from the environment) used by the
// release check, and download_update, which fetches a package into memory
// while its digest is computed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace orvane {

class CancelToken;

// The User-Agent of every request the update facility sends.
inline constexpr std::string_view kUpdaterUserAgent = "orvane-updater/0.1.0";

// Redirects followed per request; one more fails the request.
inline constexpr int kMaxRedirects = 10;

struct HttpRequest {
  std::string url;  // absolute http or https URL
  // Extra headers, sent as given (the caller adds Accept).
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<long> timeout_seconds;  // none: no overall time limit
  std::optional<std::string> proxy;     // none: taken from the environment
  // When raised, the exchange ends within a fraction of a second with an
  // error whose message says "request cancelled". Not owned; may be null.
  const CancelToken* cancel = nullptr;
};

// The head of the final response (after redirects).
struct HttpResponseHead {
  long status = 0;
  std::string url;  // the address that gave this answer
  // Content-Length when it is a valid unsigned decimal number.
  std::optional<std::uint64_t> content_length;
};

struct HttpHandlers {
  // Called once with the final response's head. Returning false ends the
  // exchange there: the body is not read. Unset: the body is read.
  std::function<bool(const HttpResponseHead&)> on_head;
  // Called for every chunk of the final response's body, in order.
  // Returning false (the chunk cannot be kept) ends the exchange with a
  // Stage::Body failure.
  std::function<bool(std::span<const unsigned char>)> on_body;
  // The most body bytes accepted. An announced Content-Length above it ends
  // the exchange before the body is read; a body that grows past it is cut
  // off before the chunk that crosses it reaches on_body. Both fail with
  // Stage::TooLarge. Unset: no limit.
  std::optional<std::uint64_t> max_body_bytes;
};

struct HttpError {
  enum class Stage {
    Client,   // the client could not be made or configured
    Request,  // transport failure before the final head arrived
    Body,     // the final head arrived and reading its body failed
    TooLarge, // the body is (or is announced as) above max_body_bytes
  };
  // The client's description; it names the address.
  std::string message;
  Stage stage = Stage::Request;
};

// Appends "Accept: <value>" unless `headers` already hold an Accept header
// (names compared without regard to case).
void add_accept_header(std::vector<std::pair<std::string, std::string>>& headers,
                       std::string_view value);

// Sends a GET for `request.url` with a new client and follows up to
// kMaxRedirects redirects (301, 302, 303, 307, 308), each hop choosing its
// proxy from HTTP_PROXY / HTTPS_PROXY / ALL_PROXY / NO_PROXY (lower case
// first, then upper case) unless `request.proxy` is given. A redirect from
// an https address to any other scheme is refused before it is followed.
// TLS trust anchors, decided at every call: system_trust_store()
// (SSL_CERT_FILE / SSL_CERT_DIR, else libcurl's default, else the usual
// files of the distribution families); when there is none, the request
// fails with Stage::Client before anything is sent. The certificate and the
// host name are always checked. Only http and
// https are spoken. Returns the final head once the body has been read (or
// skipped by on_head), else the transport failure. Blocks; thread: any.
Result<HttpResponseHead, HttpError> http_get(const HttpRequest& request,
                                             const HttpHandlers& handlers);

// The standard reason phrase of an HTTP status code, "" when unknown.
std::string_view http_reason_phrase(long status);

// "404 Not Found"; just the number when the code has no standard phrase.
std::string http_status_text(long status);

// Parses a Content-Length value: digits only (surrounding blanks allowed),
// within 64 bits.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

}  // namespace orvane
