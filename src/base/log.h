// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

namespace orvane::log {

enum class Level { Error, Warning, Debug };

std::string_view level_name(Level level);

struct Record {
  Level level;
  std::string_view target;  // the component, e.g. "app_lib"
  std::string_view message;
};

// Destination for log records. The program itself installs none, so every
// record is dropped; tests and diagnostic builds install one.
// Thread: write() may be called from any thread, concurrently.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(const Record& record) = 0;
};

// Installs `sink` as the destination (nullptr: drop records again). The
// caller keeps ownership and keeps the sink alive until it is uninstalled.
// This is the facade's one process-wide hook, like any logging facade.
void set_sink(Sink* sink);

// Whether a sink is installed: records that are costly to build are built
// only when something would keep them. Thread: any.
bool enabled();

// Emits one record. Thread: any.
void write(Level level, std::string_view target, std::string_view message);

inline void error(std::string_view target, std::string_view message) {
  write(Level::Error, target, message);
}
inline void warning(std::string_view target, std::string_view message) {
  write(Level::Warning, target, message);
}
inline void debug(std::string_view target, std::string_view message) {
  write(Level::Debug, target, message);
}

// Writes "LEVEL target: message" lines to standard error. Diagnostic builds
// and tests install it; the shipped program does not.
class StderrSink : public Sink {
 public:
  void write(const Record& record) override;
};

}  // namespace orvane::log
