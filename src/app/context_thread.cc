// SPDX-License-Identifier: MIT
#include "app/context_thread.h"

#include <pthread.h>

#include <optional>

namespace orvane {
namespace {

constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;

// Empty until the thread body stores AppContext::create()'s result; if it is still empty after the
// join, the failure reads "no result".
struct Job {
  std::optional<Result<AppContext, std::string>> result;
};

void* create_context(void* data) {
  pthread_setname_np(pthread_self(), "orvane-context");
  static_cast<Job*>(data)->result.emplace(AppContext::create());
  return nullptr;
}

}  // namespace

Result<AppContext, ContextFailure> create_context_on_large_stack() {
  const ContextFailure no_thread{ContextThreadError::ThreadUnavailable,
                                 "unable to create thread with 8MiB stack"};
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return no_thread;
  Job job;
  pthread_t thread;
  // If the stack size cannot be set, no thread is created, `thread` stays unset and is never
  // joined, and the same ThreadUnavailable failure is returned.
  bool started = pthread_attr_setstacksize(&attributes, kContextStackSize) == 0 &&
                 pthread_create(&thread, &attributes, create_context, &job) == 0;
  pthread_attr_destroy(&attributes);
  if (!started) return no_thread;
  // The join orders the thread's write to `job` before the reads below, so no lock guards it.
  pthread_join(thread, nullptr);
  if (!job.result || !job.result->ok()) {
    std::string reason = job.result ? job.result->error() : "no result";
    return ContextFailure{ContextThreadError::CreationFailed,
                          "failed to create the compiled-in context: " + reason};
  }
  return std::move(*job.result).value();
}

}  // namespace orvane
