// SPDX-License-Identifier: MIT
#include "app/exit.h"

#include <cstdio>
#include <cstdlib>

#include "base/log.h"

namespace orvane {

void exit_program(const AppHandle& app) {
  ShellStatus status = app->request_exit(0);
  if (status.ok()) return;
  log::error("app_lib", "failed to exit: " + status.error().message);
  app->cleanup();
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace orvane
