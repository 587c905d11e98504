// SPDX-License-Identifier: MIT
#include "app/exit.h"

#include "app/lifecycle.h"
#include "base/log.h"

namespace orvane {

void exit_program(const AppHandle& app) {
  if (const auto& handler = app->exit_request_handler()) {
    handler();  // the lifecycle: waits for an install, then ends the loop
    return;
  }
  ShellStatus status = app->request_exit(0);
  if (status.ok()) return;
  log::error("app_lib", "failed to exit: " + status.error().message);
  app->cleanup();
  end_process(ProcessEnd{0, 0});
}

}  // namespace orvane
