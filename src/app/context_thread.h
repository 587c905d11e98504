// SPDX-License-Identifier: MIT
#pragma once

#include <string>

#include "base/result.h"
#include "config/app_context.h"

namespace orvane {

enum class ContextThreadError { ThreadUnavailable, CreationFailed };

struct ContextFailure {
  ContextThreadError kind;
  std::string message;
};

// Creates the compiled-in context on a named thread with an 8 MiB stack and
// waits for it. Thread: main.
Result<AppContext, ContextFailure> create_context_on_large_stack();

}  // namespace orvane
