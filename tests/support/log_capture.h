// SPDX-License-Identifier: MIT
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"

namespace orvane::testing {

struct CapturedRecord {
  log::Level level;
  std::string target;
  std::string message;
};

// Installs itself as the log sink for its lifetime and keeps every record.
// Thread: records may arrive from any thread.
class LogCapture : public log::Sink {
 public:
  LogCapture();
  ~LogCapture() override;
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  void write(const log::Record& record) override;
  std::vector<CapturedRecord> records() const;
  // The messages of the records at `level` for `target`, in order.
  std::vector<std::string> messages(log::Level level, const std::string& target) const;

 private:
  mutable std::mutex mutex_;
  std::vector<CapturedRecord> records_;
};

}  // namespace orvane::testing
