// SPDX-License-Identifier: MIT
#include "app/update_flow.h"

#include "app/update_question.h"
#include "base/cancel.h"
#include "base/log.h"
#include "update/check/update_check.h"
#include "update/install/install.h"
#include "update/install/package_kind.h"
#include "update/install/package_version.h"
#include "update/net/download.h"

namespace orvane {
namespace {

constexpr std::string_view kLogTarget = "app_lib";

void fail(std::string_view prefix, const UpdateError& error) {
  log::error(kLogTarget, std::string(prefix) + error.message);
}

}  // namespace

void check_for_updates(const AppHandle& app, UpdateTask& task) {
  const AppContext& context = app->context();
  const UpdaterSettings& settings = context.updater_settings();
  const CancelToken* cancel = &task.token();
  // Whatever fails after an exit request is the cancellation, not a fault
  // worth a record.
  auto stopped = [cancel] {
    if (!is_cancelled(cancel)) return false;
    log::debug(kLogTarget, "update cancelled: the program is exiting");
    return true;
  };

  if (!task.enter(UpdateStage::Checking)) return;
  auto usable = check_updater_settings(settings);
  if (!usable.ok()) return fail("updater unavailable: ", usable.error());
  // Fixed now, before anything is downloaded: the restart relaunches this path.
  auto environment = InstallEnvironment::from_process();
  if (!environment.ok()) return fail("updater unavailable: ", environment.error());
  // Staging directories that killed installs left (a crash, a lost display
  // on Wayland, a power cut) go now, on this worker, off the main thread.
  sweep_stale_staging(*environment);

  auto offer = fetch_update_offer(settings, context.version(), current_build_facts(), cancel);
  if (stopped()) return;
  if (!offer.ok()) return fail("update check failed: ", offer.error());
  if (!offer->has_value()) return;
  const UpdateOffer& update = **offer;

  if (!task.enter(UpdateStage::Asking)) return;
  bool yes = confirm_update(app, update.offered_version, cancel);
  if (stopped() || !yes) return;

  if (!task.enter(UpdateStage::Downloading)) return;
  auto package = download_update(update, settings, DownloadNotifications{}, cancel);
  if (stopped()) return;
  if (!package.ok()) return fail("update install failed: ", package.error());
  // The manifest is unsigned, the package is not: the version the verified
  // bytes carry must be the one offered and newer than this one, or an old
  // signed package offered under a new number would be installed (a
  // downgrade), and offered again at every start.
  auto proven = check_package_version(package->bytes(), current_package_kind(),
                                      update.offered_version, context.version());
  if (stopped()) return;
  if (!proven.ok()) return fail("update install failed: ", proven.error());

  // From here an exit request waits for the install to end, unless the
  // install is still at the package manager's privilege prompt.
  if (!task.enter(UpdateStage::Installing)) return;
  // A package received into a sealed memory file goes to the package
  // manager as that file; one held in private memory is sealed in a copy.
  auto installed =
      package->backing() == PackageBacking::MemoryFile
          ? install_update(SealedPackage{package->fd(), package->bytes()}, current_package_kind(),
                           *environment, cancel, update.offered_version)
          : install_update(package->bytes(), current_package_kind(), *environment, cancel,
                           update.offered_version);
  if (!installed.ok()) {
    if (stopped()) return;
    return fail("update install failed: ", installed.error());
  }
  if (!task.restart(environment->installed_path)) {
    log::debug(kLogTarget, "update installed; the new version runs at the next start");
  }
}

}  // namespace orvane
