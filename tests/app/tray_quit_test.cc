// SPDX-License-Identifier: MIT
// "Quit" from the tray when the event loop no longer runs: the process still
// ends with status 0, after the record and the exit clean-up.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/menu_handlers.h"
#include "base/log.h"
#include "support/temp_dir.h"

namespace orvane {
namespace {

// Leaves a file behind when the clean-up removes it, as the tray icon leaves
// the panel.
class MarkerResource : public ShellResource {
 public:
  explicit MarkerResource(std::filesystem::path marker) : marker_(std::move(marker)) {}
  ~MarkerResource() override { std::ofstream(marker_) << "removed"; }

 private:
  std::filesystem::path marker_;
};

AppHandle make_app() {
  BuildSettings settings;
  settings.home_url = "http://127.0.0.1/";
  settings.version = "0.1.0";
  auto context = AppContext::from_settings(settings);
  if (!context.ok()) std::abort();
  return Application::create(std::move(context).value(), {"tray_quit_test"});
}

// The statement runs in a forked child: the test process has no other
// threads, and the marker path is the same on both sides.
TEST(TrayQuitTest, QuitWithoutARunningLoopRecordsCleansUpAndExitsZero) {
  testing::TempDir dir;
  std::filesystem::path marker = dir.path() / "removed";
  EXPECT_EXIT(
      {
        AppHandle app = make_app();
        app->keep(std::make_unique<MarkerResource>(marker));
        log::StderrSink sink;
        log::set_sink(&sink);
        handle_tray_menu_event(app, "quit");
        std::fprintf(stderr, "the handler returned\n");
        std::fflush(stderr);
        std::_Exit(3);
      },
      ::testing::ExitedWithCode(0), "ERROR app_lib: failed to exit: the event loop is not running");
  EXPECT_TRUE(std::filesystem::exists(marker)) << "the exit clean-up did not run";
}

}  // namespace
}  // namespace orvane
