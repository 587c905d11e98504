// SPDX-License-Identifier: MIT
#pragma once

#include <string>

#include "base/result.h"

namespace orvane {

enum class ShellErrorKind {
  Io,                // a file-system operation failed
  InvalidUrl,        // an address did not parse
  WindowExists,      // a window with that label exists already
  EventLoopStopped,  // the event loop no longer runs
  Tray,              // the tray facility failed
  IndicatorLibrary,  // no application-indicator library could be loaded
  Menu,              // the menu facility failed
};

// Error of the desktop shell: a kind plus the text shown to the user.
struct ShellError {
  ShellErrorKind kind = ShellErrorKind::Io;
  std::string message;
  std::string to_string() const { return message; }
};

template <typename T>
using ShellResult = Result<T, ShellError>;
using ShellStatus = Result<void, ShellError>;

}  // namespace orvane
