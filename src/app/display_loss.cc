// SPDX-License-Identifier: MIT
#include "app/display_loss.h"

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>

namespace orvane {
namespace {

// libX11 calls the process-wide I/O error handler first, then the display's
// exit handler. GDK's handler ends the process; this one returns, so that
// the exit handler decides.
int return_to_exit_handler(Display*) { return 0; }

using SetIOErrorHandler = XIOErrorHandler (*)(XIOErrorHandler);
using SetIOErrorExitHandler = void (*)(Display*, XIOErrorExitHandler, void*);

// Xlib's functions from the copy GDK has loaded, looked up rather than
// linked: the program then needs no library of its own for this, and an
// Xlib older than 1.7, which has no exit handler, leaves GDK's handling as
// it is instead of failing to start.
template <typename Function>
Function xlib_function(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_DEFAULT, name));
}

}  // namespace

DisplayLossWatch::DisplayLossWatch(std::function<void()> on_lost) : on_lost_(std::move(on_lost)) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
  auto set_handler = xlib_function<SetIOErrorHandler>("XSetIOErrorHandler");
  auto set_exit_handler = xlib_function<SetIOErrorExitHandler>("XSetIOErrorExitHandler");
  if (set_handler == nullptr || set_exit_handler == nullptr) return;
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  display_ = xdisplay;
  set_exit_handler_ = reinterpret_cast<void*>(set_exit_handler);
  set_handler(return_to_exit_handler);
  set_exit_handler(
      xdisplay, [](Display* lost, void* data) { exit_handler_cb(lost, data); }, this);
}

DisplayLossWatch::~DisplayLossWatch() {
  if (display_ == nullptr) return;
  // Back to Xlib's default exit; GDK's handler is not restored, as nothing
  // after this point depends on it.
  reinterpret_cast<SetIOErrorExitHandler>(set_exit_handler_)(static_cast<Display*>(display_),
                                                             nullptr, nullptr);
}

void DisplayLossWatch::exit_handler_cb(void*, void* data) {
  static_cast<DisplayLossWatch*>(data)->on_lost_();
}

}  // namespace orvane
