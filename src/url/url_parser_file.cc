// SPDX-License-Identifier: MIT
// The file URL states: a file URL takes its host and drive letter from a
// file base, and "localhost" as its host means no host.
#include "url/url_parser.h"

namespace orvane {

using url_detail::is_normalized_windows_drive_letter;
using url_detail::is_windows_drive_letter;
using url_detail::starts_with_windows_drive_letter;

UrlParser::StepResult UrlParser::file_state(int ch) {
  url_.scheme_ = "file";
  url_.host_ = std::string();
  if (ch == '/' || ch == '\\') {
    state_ = State::FileSlash;
    return std::nullopt;
  }
  if (!base_ || base_->scheme_ != "file") {
    state_ = State::Path;
    reprocess();
    return std::nullopt;
  }
  url_.host_ = base_->host_;
  url_.path_ = base_->path_;
  url_.query_ = base_->query_;
  if (ch == '?') {
    start_query();
  } else if (ch == '#') {
    start_fragment();
  } else if (ch != kEof) {
    url_.query_.reset();
    if (!starts_with_windows_drive_letter(std::string_view(input_).substr(pointer_))) {
      shorten_path();
    } else {
      url_.path_.clear();
    }
    state_ = State::Path;
    reprocess();
  }
  return std::nullopt;
}

UrlParser::StepResult UrlParser::file_slash_state(int ch) {
  if (ch == '/' || ch == '\\') {
    state_ = State::FileHost;
    return std::nullopt;
  }
  if (base_ && base_->scheme_ == "file") {
    url_.host_ = base_->host_;
    if (!starts_with_windows_drive_letter(std::string_view(input_).substr(pointer_)) &&
        !base_->path_.empty() && is_normalized_windows_drive_letter(base_->path_.front())) {
      url_.path_.push_back(base_->path_.front());
    }
  }
  state_ = State::Path;
  reprocess();
  return std::nullopt;
}

UrlParser::StepResult UrlParser::file_host_state(int ch) {
  if (ch != kEof && ch != '/' && ch != '\\' && ch != '?' && ch != '#') {
    buffer_ += static_cast<char>(ch);
    return std::nullopt;
  }
  reprocess();
  if (is_windows_drive_letter(buffer_)) {
    // "file://C:/x": the drive letter is a path segment, not a host; the
    // buffer carries it into the path state.
    state_ = State::Path;
  } else if (buffer_.empty()) {
    url_.host_ = std::string();
    state_ = State::PathStart;
  } else {
    if (auto error = set_host(false)) return error;
    if (*url_.host_ == "localhost") url_.host_ = std::string();
    state_ = State::PathStart;
  }
  return std::nullopt;
}

}  // namespace orvane
