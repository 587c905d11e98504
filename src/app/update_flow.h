// SPDX-License-Identifier: MIT
#pragma once

#include "app/update_task.h"
#include "shell/application.h"

namespace orvane {

// The start-up update road: sets up the updater, asks the release endpoints,
// asks the user, downloads, verifies, installs and asks `task`'s owner to
// restart. Every failure ends in exactly one error record; nothing else is
// shown. Each step first moves `task` to its stage, and a cancelled task
// stops at once and records no failure. Thread: the update worker (blocks
// it).
void check_for_updates(const AppHandle& app, UpdateTask& task);

}  // namespace orvane
