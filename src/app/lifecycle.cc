// SPDX-License-Identifier: MIT
#include "app/lifecycle.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/relaunch.h"
#include "base/log.h"
#include "update/updater_log.h"

namespace orvane {
namespace {

constexpr std::string_view kLogTarget = "app_lib";

// A check, question or download stops within a fraction of a second once
// cancelled; this bound only covers a task that does not.
constexpr std::chrono::milliseconds kCancelledTaskWait{5000};
// An install runs to its end: the program file is replaced whole, and a
// package manager that already runs with administrator rights is not stopped
// half-way. Bounded all the same, so a stuck package manager cannot keep a
// hidden program alive for ever.
constexpr std::chrono::milliseconds kInstallWait{120000};

constexpr int kWatchedSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Hides every top-level window (the main window, an open question) so that
// the program looks gone while it waits for its update task.
void hide_all_windows() {
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    gtk_widget_hide(GTK_WIDGET(item->data));
  }
  g_list_free(windows);
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
}

}  // namespace

// -- ExitRules ---------------------------------------------------------------

bool ExitRules::request(ExitRequest request) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (phase_ != LifecyclePhase::Running) return false;
  request_ = std::move(request);
  phase_ = LifecyclePhase::ExitRequested;
  return true;
}

std::optional<ExitRequest> ExitRules::requested() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return request_;
}

LifecyclePhase ExitRules::phase() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return phase_;
}

bool ExitRules::begin_clean_up() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (phase_ != LifecyclePhase::ExitRequested) return false;
  phase_ = LifecyclePhase::CleaningUp;
  return true;
}

std::optional<std::filesystem::path> ExitRules::take_relaunch() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (relaunch_taken_ || !request_ || request_->cause != ExitCause::Restart) return std::nullopt;
  relaunch_taken_ = true;
  phase_ = LifecyclePhase::Ending;
  return request_->program;
}

ProcessEnd ExitRules::process_end(int loop_status) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (request_ && request_->cause == ExitCause::Signal) return ProcessEnd{128 + request_->signal,
                                                                          request_->signal};
  // As GDK and Xlib end a program whose display has gone.
  if (request_ && request_->cause == ExitCause::DisplayLost) return ProcessEnd{1, 0};
  // A restart and a Quit both end with status 0; a loop that ended by
  // itself (a failed start-up) keeps its own status.
  if (request_ && request_->cause != ExitCause::LoopEnded) return ProcessEnd{0, 0};
  return ProcessEnd{loop_status, 0};
}

std::chrono::milliseconds ExitRules::task_wait_limit(UpdateStage stage) {
  return stage == UpdateStage::Installing ? kInstallWait : kCancelledTaskWait;
}

void end_process(const ProcessEnd& end) {
  std::fflush(nullptr);
  if (end.signal != 0) {
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(end.signal, &fallback, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, end.signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(end.signal);
    // A signal whose default is not to end the process falls through to
    // the status that a shell reports for it.
  }
  std::_Exit(end.status);
}

// -- Lifecycle ---------------------------------------------------------------

LoopSource& LoopSource::operator=(LoopSource&& other) noexcept {
  if (this != &other) {
    reset();
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

void LoopSource::reset() {
  if (id_ != 0) g_source_remove(id_);
  id_ = 0;
}

Lifecycle::Lifecycle(AppHandle app) : app_(std::move(app)) {
  for (std::size_t i = 0; i < watches_.size(); ++i) {
    watches_[i].owner = this;
    watches_[i].signal = kWatchedSignals[i];
    watches_[i].source =
        LoopSource(g_unix_signal_add(kWatchedSignals[i], signal_cb, &watches_[i]));
  }
  app_->set_exit_request_handler([this] { request_exit(ExitRequest{ExitCause::Quit, 0, {}}); });
}

// The sources remove themselves as their holders go.
Lifecycle::~Lifecycle() { app_->set_exit_request_handler(nullptr); }

void Lifecycle::start_update_task(UpdateTask::Body body) {
  UpdateTask::Hooks hooks;
  hooks.restart = [this](const std::filesystem::path& program) {
    return request_restart(program);
  };
  // The handle keeps the application alive for the posted call.
  hooks.ended = [this, app = app_] { app->post_to_main([this] { on_task_ended(); }); };
  task_.start(std::move(body), std::move(hooks));
}

int Lifecycle::signal_cb(void* data) {
  auto* watch = static_cast<SignalWatch*>(data);
  watch->owner->request_exit(ExitRequest{ExitCause::Signal, watch->signal, {}});
  return G_SOURCE_CONTINUE;
}

void Lifecycle::request_exit(ExitRequest request) {
  if (!rules_.request(std::move(request))) return;  // an exit is already under way
  begin_exit();
}

bool Lifecycle::request_restart(const std::filesystem::path& program) {
  if (!rules_.request(ExitRequest{ExitCause::Restart, 0, program})) return false;
  app_->post_to_main([this] { begin_exit(); });
  return true;
}

void Lifecycle::begin_exit() {
  hide_all_windows();
  const UpdateStage stage = task_.cancel();
  if (!task_.running()) {
    end_loop();
    return;
  }
  if (stage == UpdateStage::Installing) {
    log::debug(kLogTarget, "waiting for the update installation to end before exiting");
  }
  // The loop keeps running while the task ends, so the desktop still gets
  // answers; the task's last step posts on_task_ended.
  const auto limit = ExitRules::task_wait_limit(stage);
  wait_source_ =
      LoopSource(g_timeout_add(static_cast<guint>(limit.count()), wait_expired_cb, this));
}

int Lifecycle::wait_expired_cb(void* data) {
  auto* self = static_cast<Lifecycle*>(data);
  self->wait_source_.forget();
  self->waited_out_ = true;  // finish() does not wait a second time
  self->end_loop();
  return G_SOURCE_REMOVE;
}

void Lifecycle::on_task_ended() {
  if (rules_.phase() != LifecyclePhase::ExitRequested) return;
  wait_source_.reset();
  end_loop();
}

void Lifecycle::end_loop() {
  if (loop_ending_) return;
  loop_ending_ = true;
  ShellStatus status = app_->request_exit(0);
  if (status.ok()) return;
  // Without a running loop nobody would ever return to finish(): end here.
  log::error(kLogTarget, "failed to exit: " + status.error().message);
  finish(0);
}

void Lifecycle::finish(int loop_status) {
  // A loop that ended by itself (a failed start-up) counts as an exit
  // request too, so that a late restart request is refused.
  rules_.request(ExitRequest{ExitCause::LoopEnded, 0, {}});
  loop_status_ = loop_status;
  end_after_task(loop_status, true);
}

void Lifecycle::display_lost() {
  // Also when an exit is already under way (the loop was waiting for the
  // install, or the clean-up met the loss): the loop cannot run again, so
  // the rest happens here, and the first request still decides the end.
  if (rules_.request(ExitRequest{ExitCause::DisplayLost, 0, {}})) {
    log::debug(kLogTarget, "the display connection has ended; exiting");
  }
  end_after_task(loop_status_, false);
}

void Lifecycle::end_after_task(int loop_status, bool display_alive) {
  const UpdateStage stage = task_.cancel();
  if (stage == UpdateStage::Installing && !display_alive) {
    log::debug(kLogTarget, "waiting for the update installation to end before exiting");
  }
  const auto limit =
      waited_out_ ? std::chrono::milliseconds(0) : ExitRules::task_wait_limit(stage);
  if (!task_.join_within(limit)) {
    log::error(kLogTarget, "the update task did not end in time; exiting without it");
  }
  rules_.begin_clean_up();
  if (display_alive) {
    app_->cleanup();
  } else {
    app_->cleanup_without_display();
  }
  if (std::optional<std::filesystem::path> program = rules_.take_relaunch()) {
    auto started = start_successor(*program, app_->args());
    if (!started.ok()) {
      log::error(kUpdaterLogTarget, "failed to restart app: " + started.error());
    }
  }
  end_process(rules_.process_end(loop_status));
}

}  // namespace orvane
