// SPDX-License-Identifier: MIT
#include "app/update_flow.h"

#include <gtk/gtk.h>

#include <chrono>
#include <future>
#include <memory>

#include "base/cancel.h"
#include "base/log.h"
#include "update/check/update_check.h"
#include "update/install/install.h"
#include "update/install/package_kind.h"
#include "update/net/download.h"

namespace orvane {
namespace {

constexpr std::string_view kLogTarget = "app_lib";

// How often the wait for an answer looks at the cancellation token.
constexpr std::chrono::milliseconds kAnswerPoll{100};

// One question, answered once: the dialog's response fulfils the promise of
// the thread that waits for it.
struct Question {
  std::promise<bool> answer;
  bool answered = false;
  void give(bool yes) {
    if (answered) return;
    answered = true;
    answer.set_value(yes);
  }
};

using SharedQuestion = std::shared_ptr<Question>;

void response_cb(GtkDialog* dialog, gint response, gpointer data) {
  (*static_cast<SharedQuestion*>(data))->give(response == GTK_RESPONSE_YES);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void delete_question(gpointer data, GClosure*) { delete static_cast<SharedQuestion*>(data); }

// Lets the user copy the texts, e.g. the version, into a support request.
void make_texts_selectable(GtkMessageDialog* dialog) {
  GtkWidget* area = gtk_message_dialog_get_message_area(dialog);
  GList* children = gtk_container_get_children(GTK_CONTAINER(area));
  for (GList* child = children; child != nullptr; child = child->next) {
    if (GTK_IS_LABEL(child->data)) gtk_label_set_selectable(GTK_LABEL(child->data), TRUE);
  }
  g_list_free(children);
}

// Main thread: shows the question without blocking the loop.
void show_question(const std::string& message, const SharedQuestion& question) {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                             GTK_BUTTONS_YES_NO, "%s", "Update available");
  gtk_window_set_title(GTK_WINDOW(dialog), "Update available");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
  make_texts_selectable(GTK_MESSAGE_DIALOG(dialog));
  // The dialog shares the question; if it goes away unanswered the promise
  // breaks, which the waiter takes as No.
  g_signal_connect_data(dialog, "response", G_CALLBACK(response_cb),
                        new SharedQuestion(question), delete_question, GConnectFlags(0));
  gtk_window_present(GTK_WINDOW(dialog));
}

void fail(std::string_view prefix, const UpdateError& error) {
  log::error(kLogTarget, std::string(prefix) + error.message);
}

}  // namespace

bool confirm_update(const AppHandle& app, const std::string& offered_version,
                    const CancelToken* cancel) {
  std::string message =
      "Orvane Network " + offered_version + " is available. Install and restart now?";
  auto question = std::make_shared<Question>();
  std::future<bool> answer = question->answer.get_future();
  app->post_to_main([message, question] { show_question(message, question); });
  question.reset();
  // Waits a slice at a time: an exit request must not wait for the user.
  while (answer.wait_for(kAnswerPoll) != std::future_status::ready) {
    if (is_cancelled(cancel)) return false;
  }
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return false;
  }
}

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

  // From here an exit request waits for the install to end, unless the
  // install is still at the package manager's privilege prompt.
  if (!task.enter(UpdateStage::Installing)) return;
  auto installed = install_update(*package, current_package_kind(), *environment, cancel);
  if (!installed.ok()) {
    if (stopped()) return;
    return fail("update install failed: ", installed.error());
  }
  if (!task.restart(environment->installed_path)) {
    log::debug(kLogTarget, "update installed; the new version runs at the next start");
  }
}

}  // namespace orvane
