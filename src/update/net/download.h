// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "update/check/manifest.h"
#include "update/net/package_buffer.h"
#include "update/update_error.h"
#include "update/updater_settings.h"

namespace orvane {

class CancelToken;

struct DownloadNotifications {
  // Per received chunk: its length and the announced total (Content-Length).
  std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)> on_chunk;
  // Once, when the body has ended.
  std::function<void()> on_finish;
};

// Downloads the offer's package into memory and verifies its signature with
// the settings' public key. Returns the verified bytes, received once into a
// sealed PackageBuffer (nothing can change them any more); nothing is written
// to disk. A hashed signature's digest runs beside the transfer, so the check
// after the last byte is only the Ed25519 one. A package above the settings'
// max_package_bytes (announced or sent) fails with HttpFailure naming the
// limit, and no more of it is kept; IoFailure when memory for the package
// cannot be had. A raised `cancel` (may be null) ends the transfer within a
// fraction of a second with an HttpFailure. Blocks the calling thread.
// Thread: any but the main thread (it starts and joins one of its own).
UpdateResult<PackageBuffer> download_update(const UpdateOffer& offer,
                                            const UpdaterSettings& settings,
                                            const DownloadNotifications& notify,
                                            const CancelToken* cancel = nullptr);

}  // namespace orvane
