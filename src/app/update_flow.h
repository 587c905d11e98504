// SPDX-License-Identifier: MIT
#pragma once

#include <string>

#include "app/update_task.h"
#include "shell/application.h"

namespace orvane {

class CancelToken;

// The start-up update road: sets up the updater, asks the release endpoints,
// asks the user, downloads, verifies, installs and asks `task`'s owner to
// restart. Every failure ends in exactly one error record; nothing else is
// shown. Each step first moves `task` to its stage, and a cancelled task
// stops at once and records no failure. Thread: the update worker (blocks
// it).
void check_for_updates(const AppHandle& app, UpdateTask& task);

// Shows the "Update available" question on the main thread and blocks the
// calling thread until it is answered; true only for Yes. Any failure counts
// as No, and so does a raised `cancel` (may be null), which stops the wait
// at once. Thread: any but the main thread.
bool confirm_update(const AppHandle& app, const std::string& offered_version,
                    const CancelToken* cancel = nullptr);

}  // namespace orvane
