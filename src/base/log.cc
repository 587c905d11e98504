// SPDX-License-Identifier: MIT
#include "base/log.h"

#include <atomic>
#include <cstdio>

namespace orvane::log {
namespace {

std::atomic<Sink*>& sink_slot() {
  // A function-local static is set up on first use, whatever order static objects start in.
  static std::atomic<Sink*> slot{nullptr};
  return slot;
}

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warning: return "WARN";
    case Level::Debug: return "DEBUG";
  }
  // Reached only for a value outside the three enumerators.
  return "?";
}

void set_sink(Sink* sink) { sink_slot().store(sink, std::memory_order_release); }

bool enabled() { return sink_slot().load(std::memory_order_acquire) != nullptr; }

void write(Level level, std::string_view target, std::string_view message) {
  // Loaded once, so a concurrent set_sink cannot swap the sink between the check and the call.
  Sink* sink = sink_slot().load(std::memory_order_acquire);
  if (sink != nullptr) sink->write(Record{level, target, message});
}

void StderrSink::write(const Record& record) {
  std::string line;
  line.append(level_name(record.level)).append(" ").append(record.target);
  line.append(": ").append(record.message).append("\n");
  // The whole line, e.g. "ERROR app_lib: update check failed: ...", goes out in one fwrite and is
  // flushed at once, so it is not split or held back.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace orvane::log
