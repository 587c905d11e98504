// SPDX-License-Identifier: MIT
// The end of the display (the X server gone at logout) as an exit request.
#pragma once

#include <functional>

namespace orvane {

// Hands the loss of the X display's connection to `on_lost` instead of
// GDK's I/O error handler, which ends the process at once with status 1 and
// skips the exit rules. On X11 it sets libX11's I/O error exit handler on
// GDK's display (libX11 1.7 or later; with an older one nothing changes) and
// a process-wide I/O error handler that only returns, so that the exit
// handler runs. `on_lost` runs on the
// thread whose X call met the loss (the main thread), must not return, and
// must call nothing of GTK, GDK or Xlib: the connection is dead. Elsewhere
// (Wayland) nothing is watched; GDK ends the process as it does, and the
// next start removes what an install left (see sweep_stale_staging).
// Thread: main; lives until the process ends.
class DisplayLossWatch {
 public:
  explicit DisplayLossWatch(std::function<void()> on_lost);
  ~DisplayLossWatch();
  DisplayLossWatch(const DisplayLossWatch&) = delete;
  DisplayLossWatch& operator=(const DisplayLossWatch&) = delete;

  // Whether the display's loss is caught (an X11 display).
  bool watching() const { return display_ != nullptr; }

 private:
  static void exit_handler_cb(void* display, void* data);

  std::function<void()> on_lost_;
  void* display_ = nullptr;           // the Xlib Display, not owned
  void* set_exit_handler_ = nullptr;  // Xlib's XSetIOErrorExitHandler
};

}  // namespace orvane
