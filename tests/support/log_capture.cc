// SPDX-License-Identifier: MIT
#include "support/log_capture.h"

namespace orvane::testing {

// Installing the sink in the constructor means only records logged while this object is alive are
// captured.
LogCapture::LogCapture() { log::set_sink(this); }

// Sets the sink to null on destruction rather than restoring whatever sink was there before.
LogCapture::~LogCapture() { log::set_sink(nullptr); }

void LogCapture::write(const log::Record& record) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Target and message are copied into owned strings so a captured record stays readable after
  // write returns.
  records_.push_back(
      CapturedRecord{record.level, std::string(record.target), std::string(record.message)});
}

std::vector<CapturedRecord> LogCapture::records() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return records_;
}

// Filters a copy taken under the lock by records(), so the mutex is not held during the loop; no
// match gives an empty vector.
std::vector<std::string> LogCapture::messages(log::Level level, const std::string& target) const {
  std::vector<std::string> out;
  for (const CapturedRecord& record : records()) {
    if (record.level == level && record.target == target) out.push_back(record.message);
  }
  return out;
}

}  // namespace orvane::testing
