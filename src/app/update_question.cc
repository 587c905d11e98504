// SPDX-License-Identifier: MIT
// The update question: a modal Yes/No dialog on the main thread, and a worker
// that waits for its answer without blocking the loop or an exit request.
#include "app/update_question.h"

#include <gtk/gtk.h>

#include <chrono>
#include <future>
#include <memory>

#include "base/cancel.h"

namespace orvane {
namespace {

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

}  // namespace orvane
