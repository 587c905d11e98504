// SPDX-License-Identifier: MIT
// How the program ends. Every way out (Quit from the tray or the File menu, a
// close when no tray shows the icon, SIGTERM/SIGINT/SIGHUP, the restart after
// an update) takes the same road:
//
//   running -> exit requested -> clean-up -> optional relaunch -> process exit
//
// The rules, read in lifecycle.cc:
// - the first exit request wins; later ones change nothing, so a Quit at the
//   moment an install ends never relaunches, and the relaunch happens at most
//   once;
// - once an exit is requested the windows hide and the update task is
//   cancelled: a check, question or download ends at once and writes nothing;
//   an in-place install is waited for (bounded); a package manager's
//   privilege prompt (pkexec still asking, the password dialog) is killed,
//   while a command that may run with administrator rights is never
//   signalled and is waited for like an in-place install;
// - the clean-up (the tray icon and its directory) always runs;
// - the end of the display (the X server gone, as at logout) is an exit
//   request too: the install is waited for and the clean-up runs, without
//   GTK, whose connection is gone; the status is then 1;
// - an exit asked for by a signal ends by that signal, re-raised with its
//   default disposition; otherwise the status is the loop's (0 after Quit);
// - end_process() is the one place the process ends.
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>

#include "app/update_task.h"
#include "shell/application.h"

namespace orvane {

// LoopEnded: the loop ended without a request (a failed start-up); the
// loop's own status stands. DisplayLost: the display's connection ended.
enum class ExitCause { Quit, Signal, Restart, LoopEnded, DisplayLost };

struct ExitRequest {
  ExitCause cause = ExitCause::Quit;
  int signal = 0;                 // Signal: the signal number
  std::filesystem::path program;  // Restart: the program to start
};

enum class LifecyclePhase { Running, ExitRequested, CleaningUp, Ending };

// How the process ends after the clean-up.
struct ProcessEnd {
  int status = 0;  // the exit status
  int signal = 0;  // not 0: raised again with the default disposition instead
};

// The exit rules as a state machine, apart from GTK so that they can be
// tested alone. Thread: any (one mutex).
class ExitRules {
 public:
  // Records the first request; false when an exit is already under way.
  bool request(ExitRequest request);
  std::optional<ExitRequest> requested() const;
  LifecyclePhase phase() const;
  // Moves to the clean-up; false when no exit was requested or it has begun.
  bool begin_clean_up();
  // The program to relaunch, given out once and only for a restart request.
  std::optional<std::filesystem::path> take_relaunch();
  // The end that matches the request; `loop_status` when none says otherwise.
  ProcessEnd process_end(int loop_status) const;

  // How long an exit waits for the update task in `stage` to end.
  static std::chrono::milliseconds task_wait_limit(UpdateStage stage);

 private:
  mutable std::mutex mutex_;
  LifecyclePhase phase_ = LifecyclePhase::Running;
  std::optional<ExitRequest> request_;
  bool relaunch_taken_ = false;
};

// Ends the process: flushes stdio, then re-raises `end.signal` with the
// default disposition (unblocked) when it is set, else _Exit(end.status).
// Runs no destructors, so no worker can meet a library torn down under it.
[[noreturn]] void end_process(const ProcessEnd& end);

// A main-loop source id that removes its source when destroyed or reset.
// Thread: main.
class LoopSource {
 public:
  LoopSource() = default;
  explicit LoopSource(unsigned id) : id_(id) {}
  ~LoopSource() { reset(); }
  LoopSource(const LoopSource&) = delete;
  LoopSource& operator=(const LoopSource&) = delete;
  LoopSource& operator=(LoopSource&& other) noexcept;

  void reset();
  // The source has removed itself (its callback returned G_SOURCE_REMOVE).
  void forget() { id_ = 0; }

 private:
  unsigned id_ = 0;
};

// The program's lifecycle around the application: owns the update task,
// turns SIGTERM/SIGINT/SIGHUP into exit requests and receives Quit through
// the application's exit hook. Lives on the stack of run() until the process
// ends; every method runs on the main thread unless it says otherwise.
class Lifecycle {
 public:
  explicit Lifecycle(AppHandle app);
  ~Lifecycle();
  Lifecycle(const Lifecycle&) = delete;
  Lifecycle& operator=(const Lifecycle&) = delete;

  // Starts the update road on the task's worker.
  void start_update_task(UpdateTask::Body body);

  // Quit, a close with no tray, a signal.
  void request_exit(ExitRequest request);

  // Thread: the update worker. Asks for the restart after an install; false
  // when an exit was requested first (no relaunch; the new version runs at
  // the next start).
  bool request_restart(const std::filesystem::path& program);

  // After the event loop has ended with `loop_status`: waits for the update
  // task, runs the clean-up, relaunches at most once and ends the process.
  [[noreturn]] void finish(int loop_status);

  // The display's connection has ended (see app/display_loss.h): an exit
  // request that cannot return to the loop. Waits for the update task
  // (bounded as any exit), runs the clean-up that needs no display,
  // relaunches if a restart was asked for first, and ends the process.
  // Calls nothing of GTK. Thread: main, from inside the failed X call.
  [[noreturn]] void display_lost();

 private:
  [[noreturn]] void end_after_task(int loop_status, bool display_alive);
  void begin_exit();
  void on_task_ended();
  void end_loop();
  static int signal_cb(void* data);
  static int wait_expired_cb(void* data);

  // One watched signal: the main loop's source that reports it.
  struct SignalWatch {
    Lifecycle* owner = nullptr;
    int signal = 0;
    LoopSource source;
  };

  AppHandle app_;
  ExitRules rules_;
  UpdateTask task_;
  std::array<SignalWatch, 3> watches_;
  LoopSource wait_source_;
  bool waited_out_ = false;  // the bounded wait for the task ran out
  int loop_status_ = 0;      // set once the loop has ended
  bool loop_ending_ = false;
};

}  // namespace orvane
