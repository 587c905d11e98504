// SPDX-License-Identifier: MIT
// A pseudo-terminal that this process holds both ends of, for a program that
// asks for a password only on its terminal (sudo).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "update/update_error.h"

namespace orvane {

// The controlling side and the subsidiary's path. The subsidiary stays open
// here too, so that reading the controlling side never fails merely because
// the child has not opened its end yet. Closed on destruction. Neither
// copyable nor movable. Thread: one thread at a time.
class PseudoTerminal {
 public:
  // IoFailure (the OS description) when no pseudo-terminal can be had.
  static UpdateResult<std::unique_ptr<PseudoTerminal>> open();
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  // The subsidiary's path, for ChildStreams::controlling_terminal, and the
  // controlling side, for ChildStreams::terminal_controller.
  const std::string& path() const { return path_; }
  int controller() const { return controller_; }

  // Waits up to `milliseconds` for what the child wrote to its terminal and
  // appends it to `into`. False when nothing came (after the wait, also
  // once hung up).
  bool read_some(int milliseconds, std::string& into);

  // Types `text` on the terminal, as if at its keyboard. errno-style code.
  int type(std::string_view text);

  // Closes both sides here. The terminal hangs up only once no other
  // process holds its controlling side.
  void hang_up();

 private:
  PseudoTerminal() = default;
  int controller_ = -1;
  int subsidiary_ = -1;
  std::string path_;
};

}  // namespace orvane
