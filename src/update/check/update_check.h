// SPDX-License-Identifier: MIT
// The release check, the first step of an update: ask each endpoint for the
// release manifest, read it into an UpdateManifest (bounded in size and
// depth), pick the package for this build's target and compare its semantic
// version and date with the running one. This folder owns the manifest, the
// version and RFC 3339 date-time types and fetch_update_offer; it speaks to
// the network only through net/.
#pragma once

#include <optional>

#include "update/check/manifest.h"
#include "update/check/version.h"
#include "update/install/package_kind.h"
#include "update/update_error.h"
#include "update/updater_settings.h"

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
