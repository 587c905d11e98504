// SPDX-License-Identifier: MIT
#include "app/update_flow.h"

#include <gtk/gtk.h>

#include <exception>
#include <future>
#include <memory>
#include <thread>

#include "base/log.h"
#include "update/check/update_check.h"
#include "update/install/install.h"
#include "update/install/package_kind.h"
#include "update/net/download.h"

namespace orvane {
namespace {

constexpr std::string_view kLogTarget = "app_lib";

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

// Runs confirm_update on a thread of its own and waits for it there, so
// neither the loop nor the update worker's own logic waits for the user.
bool ask_user(const AppHandle& app, const std::string& offered_version) {
  try {
    auto job = std::async(std::launch::async,
                          [app, offered_version] { return confirm_update(app, offered_version); });
    return job.get();
  } catch (const std::exception&) {
    return false;  // the question job failed: the answer is No
  }
}

}  // namespace

bool confirm_update(const AppHandle& app, const std::string& offered_version) {
  std::string message =
      "Orvane Network " + offered_version + " is available. Install and restart now?";
  auto question = std::make_shared<Question>();
  std::future<bool> answer = question->answer.get_future();
  app->post_to_main([message, question] { show_question(message, question); });
  question.reset();
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return false;
  }
}

void check_for_updates(AppHandle app) {
  const AppContext& context = app->context();
  const UpdaterSettings& settings = context.updater_settings();

  auto usable = check_updater_settings(settings);
  if (!usable.ok()) return fail("updater unavailable: ", usable.error());
  // Fixed now, before anything is downloaded: the restart relaunches this path.
  auto environment = InstallEnvironment::from_process();
  if (!environment.ok()) return fail("updater unavailable: ", environment.error());

  auto offer = fetch_update_offer(settings, context.version(), current_build_facts());
  if (!offer.ok()) return fail("update check failed: ", offer.error());
  if (!offer->has_value()) return;
  const UpdateOffer& update = **offer;

  if (!ask_user(app, update.offered_version)) return;

  auto package = download_update(update, settings, DownloadNotifications{});
  if (!package.ok()) return fail("update install failed: ", package.error());
  auto installed = install_update(*package, current_package_kind(), *environment);
  if (!installed.ok()) return fail("update install failed: ", installed.error());
  app->restart(environment->installed_path);
}

void start_update_task(const AppHandle& app) {
  std::thread([app] { check_for_updates(app); }).detach();
}

}  // namespace orvane
