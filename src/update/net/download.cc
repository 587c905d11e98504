// SPDX-License-Identifier: MIT
#include "update/net/download.h"

#include <optional>
#include <utility>

#include "base/cancel.h"
#include "update/net/http_client.h"
#include "update/net/package_receiver.h"

namespace orvane {
namespace {

bool is_success(long status) { return status >= 200 && status <= 299; }

}  // namespace

UpdateResult<PackageBuffer> download_update(const UpdateOffer& offer,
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

  // The package is received once, into a memory file reserved up to the
  // limit, and never copied; a hashed signature's digest is computed behind
  // the transfer on a second thread instead of in a pass after the last
  // byte. With or without an announced length, the memory held is the bytes
  // received.
  auto buffer = PackageBuffer::create(settings.max_package_bytes);
  if (!buffer) return std::move(buffer).error();
  PackageReceiver receiver(std::move(*buffer), offer.signature, settings.public_key);
  std::optional<UpdateError> receive_failure;
  std::optional<std::uint64_t> total;
  long status = 0;

  HttpHandlers handlers;
  handlers.on_head = [&](const HttpResponseHead& head) {
    status = head.status;
    if (!is_success(head.status)) return false;  // the body is not read
    total = head.content_length;
    return true;
  };
  handlers.on_body = [&](std::span<const unsigned char> chunk) {
    auto appended = receiver.append(chunk);
    if (!appended) {
      receive_failure = std::move(appended).error();
      return false;
    }
    if (notify.on_chunk) notify.on_chunk(chunk.size(), total);
    return true;
  };
  handlers.max_body_bytes = settings.max_package_bytes;

  Result<HttpResponseHead, HttpError> response = http_get(request, handlers);
  // The memory that was to keep the package failed: that, not the transfer
  // it ended, is the fault to report.
  if (receive_failure.has_value()) return std::move(*receive_failure);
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

  return receiver.finish();
}

}  // namespace orvane
