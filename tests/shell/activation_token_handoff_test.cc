// SPDX-License-Identifier: MIT
// A panel's activation token serves the one menu activation it came with:
// the handler that brings a window forward gets it, and a token that no
// handler took is not left for a later activation, when the compositor
// would no longer honour it.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "shell/application.h"

namespace orvane {
namespace {

AppHandle make_app() {
  BuildSettings settings;
  settings.home_url = "http://127.0.0.1/";
  settings.version = "0.1.0";
  auto context = AppContext::from_settings(settings);
  if (!context.ok()) std::abort();
  return Application::create(std::move(context).value(), {"activation_token_handoff_test"});
}

TEST(ActivationTokenHandoffTest, TokenServesOnlyTheActivationItCameWith) {
  AppHandle app = make_app();
  std::vector<std::string> seen;
  // Two handlers, as the tray and the menu bar: only "show" takes a token.
  app->add_menu_handler([&seen](const AppHandle& handle, std::string_view id) {
    if (id == "show") seen.push_back(handle->take_activation_token());
  });
  app->add_menu_handler([](const AppHandle&, std::string_view) {});

  struct Step {
    const char* offered;  // nullptr: the panel gave none
    const char* id;
    std::vector<std::string> seen_after;
  };
  const std::vector<Step> steps = {
      {"token-1", "show", {"token-1"}},
      {nullptr, "show", {"token-1", ""}},                   // nothing is left over
      {"token-2", "quit", {"token-1", ""}},                 // not taken ...
      {nullptr, "show", {"token-1", "", ""}},               // ... and then dropped
      {"token-3", "show", {"token-1", "", "", "token-3"}},  // a fresh one serves again
  };
  for (const auto& step : steps) {
    if (step.offered != nullptr) app->offer_activation_token(step.offered);
    app->emit_menu_event(step.id);
    EXPECT_EQ(seen, step.seen_after) << "after " << step.id;
  }
}

}  // namespace
}  // namespace orvane
