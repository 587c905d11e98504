// SPDX-License-Identifier: MIT
#include "app/update_task.h"

#include <pthread.h>

namespace orvane {

// Cancelling first lets a body blocked in a wait return, so the join does not hang on it.
UpdateTask::~UpdateTask() {
  if (!worker_.joinable()) return;
  cancel();
  worker_.join();
}

void UpdateTask::start(Body body, Hooks hooks) {
  if (started_) return;
  started_ = true;
  hooks_ = std::move(hooks);
  worker_ = std::thread([this, body = std::move(body)] {
    pthread_setname_np(pthread_self(), "orvane-update");
    body(*this);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Ended is set under the lock before finished_, so once running() turns false, stage()
      // already reports Ended.
      stage_ = UpdateStage::Ended;
    }
    finished_.store(true, std::memory_order_release);
    if (hooks_.ended) hooks_.ended();
  });
}

bool UpdateTask::enter(UpdateStage stage) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The check and the move share cancel()'s lock, so once cancel() has returned a stage the worker
  // cannot reach a later one.
  if (token_.cancelled()) return false;
  stage_ = stage;
  return true;
}

bool UpdateTask::restart(const std::filesystem::path& program) const {
  return hooks_.restart && hooks_.restart(program);
}

UpdateStage UpdateTask::cancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  token_.cancel();
  return stage_;
}

UpdateStage UpdateTask::stage() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stage_;
}

// With a 50 ms limit about five polls run; on false worker_ stays joinable, and the destructor
// later cancels and joins it.
bool UpdateTask::join_within(std::chrono::milliseconds limit) {
  if (!worker_.joinable()) return true;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The worker's last step is a post to the main loop, which takes no time;
  // a short poll is enough here.
  while (!finished_.load(std::memory_order_acquire)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  worker_.join();
  return true;
}

}  // namespace orvane
