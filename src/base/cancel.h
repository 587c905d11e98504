// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>

namespace orvane {

// A flag that the owner of a long task raises to ask the task to stop. The
// task looks at it between steps and while it waits (network transfers,
// child programs), so it stops within a fraction of a second. Raising it is
// final. Thread: any; the owner keeps it alive until the task has ended.
class CancelToken {
 public:
  void cancel() { cancelled_.store(true, std::memory_order_release); }
  bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> cancelled_{false};
};

// True when `token` is given and raised: the form the update steps use, as
// their callers may pass no token.
inline bool is_cancelled(const CancelToken* token) {
  return token != nullptr && token->cancelled();
}

}  // namespace orvane
