// SPDX-License-Identifier: MIT
#include "app/update_flow.h"

#include <thread>

namespace orvane {

void check_for_updates(AppHandle) {}

void start_update_task(const AppHandle& app) {
  std::thread([app] { check_for_updates(app); }).detach();
}

bool confirm_update(const AppHandle&, const std::string&) { return false; }

}  // namespace orvane
