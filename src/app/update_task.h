// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "base/cancel.h"

namespace orvane {

// Where the update task is on its road. The exit rules depend on it: a
// check, question or download is cancelled, an install is waited for.
enum class UpdateStage { Idle, Checking, Asking, Downloading, Installing, Ended };

// The one worker that runs the update road, owned by the lifecycle: it knows
// the stage, carries the cancellation token and can be waited for. Unless a
// method says otherwise it is called on the main thread.
class UpdateTask {
 public:
  // What the task may ask of its owner.
  struct Hooks {
    // Ends the program and starts `program` in its place. False when an
    // exit was requested first: the new version runs at the next start.
    // Thread: the worker.
    std::function<bool(const std::filesystem::path& program)> restart;
    // Runs on the worker as its very last step.
    std::function<void()> ended;
  };
  using Body = std::function<void(UpdateTask& task)>;

  UpdateTask() = default;
  UpdateTask(const UpdateTask&) = delete;
  UpdateTask& operator=(const UpdateTask&) = delete;
  // Cancels and joins a worker that is still running.
  ~UpdateTask();

  // Runs `body` on a new worker thread. At most once.
  void start(Body body, Hooks hooks);

  // Thread: the worker. Moves to `stage`; false (and no move) once the task
  // is cancelled, so no step starts after an exit request.
  bool enter(UpdateStage stage);
  // Thread: the worker. Asks the owner to restart; see Hooks::restart.
  bool restart(const std::filesystem::path& program) const;
  // Thread: any.
  const CancelToken& token() const { return token_; }

  // Raises the token and returns the stage the task was in at that moment.
  UpdateStage cancel();
  UpdateStage stage() const;
  // True from start() until the worker has finished its last step.
  bool running() const { return started_ && !finished_.load(std::memory_order_acquire); }
  // Joins the worker when it finishes within `limit`; false (the worker left
  // running) otherwise. True when no worker was started.
  bool join_within(std::chrono::milliseconds limit);

 private:
  mutable std::mutex mutex_;
  UpdateStage stage_ = UpdateStage::Idle;  // guarded by mutex_
  CancelToken token_;
  Hooks hooks_;
  bool started_ = false;
  std::atomic<bool> finished_{false};
  std::thread worker_;
};

}  // namespace orvane
