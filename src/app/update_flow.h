// SPDX-License-Identifier: MIT
#pragma once

#include <string>

#include "shell/application.h"

namespace orvane {

// The start-up update routine: sets up the updater, asks the release
// endpoints, asks the user, downloads, verifies, installs and restarts. Every
// failure ends in exactly one error record; nothing else is shown.
// Thread: the update worker (blocks it).
void check_for_updates(AppHandle app);

// Starts check_for_updates on a detached worker thread. Thread: main.
void start_update_task(const AppHandle& app);

// Shows the "Update available" question on the main thread and blocks the
// calling thread until it is answered; true only for Yes. Any failure counts
// as No. Thread: neither the main thread nor the update worker.
bool confirm_update(const AppHandle& app, const std::string& offered_version);

}  // namespace orvane
