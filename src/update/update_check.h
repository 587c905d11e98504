// SPDX-License-Identifier: MIT
#pragma once

#include <optional>

#include "config/updater_settings.h"
#include "update/manifest.h"
#include "update/package_kind.h"
#include "update/update_error.h"
#include "update/version.h"

namespace orvane {

class CancelToken;

// Validates the settings when the update facility is set up: NoEndpoints for
// an empty list, InsecureEndpoint for an endpoint whose scheme is not https.
UpdateResult<std::monostate> check_updater_settings(const UpdaterSettings& settings);

// Asks each endpoint in order for the release manifest (GET, fresh client per
// attempt) and returns an offer, nullopt (nothing newer, or 204), or the
// error. A raised `cancel` (may be null) ends the check within a fraction of
// a second with an HttpFailure and no record. Blocks the calling thread.
// Thread: any but the main thread.
UpdateResult<std::optional<UpdateOffer>> fetch_update_offer(const UpdaterSettings& settings,
                                                            const Version& installed,
                                                            const BuildFacts& facts,
                                                            const CancelToken* cancel = nullptr);

}  // namespace orvane
