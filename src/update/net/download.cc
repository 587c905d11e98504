// SPDX-License-Identifier: MIT
#include "update/net/download.h"

#include <algorithm>
#include <new>
#include <stdexcept>

#include "base/cancel.h"
#include "update/net/http_client.h"
#include "update/signature/signature.h"

namespace orvane {
namespace {

bool is_success(long status) { return status >= 200 && status <= 299; }

}  // namespace

UpdateResult<std::vector<unsigned char>> download_update(const UpdateOffer& offer,
                                                         const UpdaterSettings& settings,
                                                         const DownloadNotifications& notify,
                                                         const CancelToken* cancel) {
  HttpRequest request;
  request.url = offer.package_url.href();
  request.headers = offer.request.headers;
  add_accept_header(request.headers, "application/octet-stream");
  request.timeout_seconds = offer.request.timeout_seconds;
  request.proxy = offer.request.proxy;
  request.cancel = cancel;

  std::vector<unsigned char> package;
  std::optional<std::uint64_t> total;
  long status = 0;
  // The digest is computed as the bytes arrive, while the transfer waits on
  // the network, instead of in a second pass over the whole package after it.
  PackageVerifier verifier(offer.signature, settings.public_key);

  HttpHandlers handlers;
  handlers.on_head = [&](const HttpResponseHead& head) {
    status = head.status;
    if (!is_success(head.status)) return false;  // the body is not read
    total = head.content_length;
    // The announced length is reserved up front so a large package is not
    // copied while the buffer grows; a length above the limit is refused by
    // the client right after this.
    if (total.has_value()) {
      try {
        package.reserve(static_cast<std::size_t>(std::min(*total, settings.max_package_bytes)));
      } catch (const std::bad_alloc&) {
        // Growing as the bytes arrive still works, or fails there.
      } catch (const std::length_error&) {
      }
    }
    return true;
  };
  handlers.on_body = [&](std::span<const unsigned char> chunk) {
    package.insert(package.end(), chunk.begin(), chunk.end());
    verifier.update(chunk);
    if (notify.on_chunk) notify.on_chunk(chunk.size(), total);
  };
  handlers.max_body_bytes = settings.max_package_bytes;

  Result<HttpResponseHead, HttpError> response = http_get(request, handlers);
  if (!response.ok()) {
    std::string message = response.error().message;
    if (response.error().stage == HttpError::Stage::TooLarge) {
      message = "the update package is too large: " + message;
    }
    return UpdateError::make(UpdateErrorKind::HttpFailure, std::move(message));
  }
  if (!is_success(status)) {
    return UpdateError::make(UpdateErrorKind::DownloadStatus,
                             "`Download request failed with status: " + http_status_text(status) +
                                 "`");
  }
  if (notify.on_finish) notify.on_finish();

  UpdateResult<std::monostate> verified = verifier.finish(package);
  if (!verified.ok()) return std::move(verified).error();
  return package;
}

}  // namespace orvane
