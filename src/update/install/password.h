// SPDX-License-Identifier: MIT
// Holding a password typed into a desktop prompt: only in memory, wiped when
// it is no longer needed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvane {

class CancelToken;

// A byte string whose every buffer is wiped before it is freed, including
// the ones left behind when it grows. Neither copyable nor movable, so no
// stray copy exists. Thread: one thread at a time.
class SecretString {
 public:
  SecretString() = default;
  ~SecretString();
  SecretString(const SecretString&) = delete;
  SecretString& operator=(const SecretString&) = delete;

  void append(std::string_view bytes);
  void assign(std::string_view bytes);
  void clear();
  std::string_view view() const { return text_; }

 private:
  std::string text_;
};

// `bytes` as UTF-8 with every invalid sequence (maximal subpart) replaced by
// U+FFFD, appended to `out`.
void append_utf8_lossy(std::string_view bytes, SecretString& out);

// `text` (valid UTF-8) without leading and trailing Unicode white space.
std::string_view trim_unicode_whitespace(std::string_view text);

// Runs a password prompt program (argv, no shell) and, when it ends with
// status 0, puts its standard output into `password`: decoded as UTF-8 with
// replacements, white space trimmed. False when it cannot start, cannot be
// read or ends otherwise. A raised `cancel` (may be null) kills the prompt
// and gives false. Blocks until the program ends; thread: a worker.
bool ask_password(const std::vector<std::string>& argv, SecretString& password,
                  const CancelToken* cancel = nullptr);

}  // namespace orvane
