// SPDX-License-Identifier: MIT
#pragma once

#include <string>

#include "shell/application.h"

namespace orvane {

class CancelToken;

// Shows the "Update available" question on the main thread and blocks the
// calling thread until it is answered; true only for Yes. Any failure counts
// as No, and so does a raised `cancel` (may be null), which stops the wait
// at once. Thread: any but the main thread.
bool confirm_update(const AppHandle& app, const std::string& offered_version,
                    const CancelToken* cancel = nullptr);

}  // namespace orvane
