// SPDX-License-Identifier: MIT
// The path states (segments with dot-segment removal, or an opaque path),
// then query and fragment.
#include "url/url_parser.h"

#include "url/url_percent.h"

namespace orvane {

using url_detail::append_encoded;
using url_detail::ascii_lower;
using url_detail::EncodeSet;

namespace {

// The pattern must already be lowercase, since only `text` is lowered.
bool equals_ignoring_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (ascii_lower(text[i]) != lower[i]) return false;
  }
  return true;
}

bool is_single_dot_segment(std::string_view segment) {
  return segment == "." || equals_ignoring_case(segment, "%2e");
}

// Percent-encoded dots count too, because the path state keeps '%' sequences as typed: ".%2E",
// "%2e." and "%2E%2e" are all double dots.
bool is_double_dot_segment(std::string_view segment) {
  return segment == ".." || equals_ignoring_case(segment, ".%2e") ||
         equals_ignoring_case(segment, "%2e.") || equals_ignoring_case(segment, "%2e%2e");
}

}  // namespace

// Special URLs always go on to the path state, swallowing one leading '/' or '\'. Non-special ones
// may start a query or fragment straight away, and at end of input they leave the path empty.
UrlParser::StepResult UrlParser::path_start_state(int ch) {
  if (special()) {
    state_ = State::Path;
    if (ch != '/' && ch != '\\') reprocess();
  } else if (ch == '?') {
    start_query();
  } else if (ch == '#') {
    start_fragment();
  } else if (ch != kEof) {
    state_ = State::Path;
    if (ch != '/') reprocess();
  }
  return std::nullopt;
}

UrlParser::StepResult UrlParser::path_state(int ch) {
  if (ch != kEof && !is_slash(ch) && ch != '?' && ch != '#') {
    append_encoded(buffer_, static_cast<unsigned char>(ch), EncodeSet::Path);
    return std::nullopt;
  }
  // The end of a segment.
  const bool slash = is_slash(ch);
  // A ".." pops the last segment. If it ends the path instead of being followed by a slash, an
  // empty segment is added: path ["a","b"] with a final ".." yields ["a",""], a trailing slash.
  if (is_double_dot_segment(buffer_)) {
    shorten_path();
    if (!slash) url_.path_.emplace_back();
  } else if (is_single_dot_segment(buffer_)) {
    if (!slash) url_.path_.emplace_back();
  } else {
    // The first segment of a file path written "C|" is normalized to "C:".
    if (url_.scheme_ == "file" && url_.path_.empty() &&
        url_detail::is_windows_drive_letter(buffer_)) {
      buffer_[1] = ':';
    }
    url_.path_.push_back(std::move(buffer_));
  }
  // Cleared after the move, so the buffer is empty whatever the moved-from string holds.
  buffer_.clear();
  if (ch == '?') start_query();
  if (ch == '#') start_fragment();
  return std::nullopt;
}

// The opaque path has the single segment created by scheme_state, and every other byte is appended
// to it.
UrlParser::StepResult UrlParser::opaque_path_state(int ch) {
  if (ch == '?') {
    start_query();
  } else if (ch == '#') {
    start_fragment();
  } else if (ch == ' ' && (remaining_starts_with('?') || remaining_starts_with('#'))) {
    // A space right before the query or fragment is encoded, so that the
    // path never ends in a space that a later parse would trim.
    url_.path_.front() += "%20";
  } else if (ch != kEof) {
    append_encoded(url_.path_.front(), static_cast<unsigned char>(ch), EncodeSet::C0Control);
  }
  return std::nullopt;
}

// Query bytes are gathered raw and encoded in one pass at '#' or the end; special schemes also
// encode '\''.
UrlParser::StepResult UrlParser::query_state(int ch) {
  if (ch != '#' && ch != kEof) {
    buffer_ += static_cast<char>(ch);
    return std::nullopt;
  }
  append_encoded(*url_.query_, buffer_, special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
  buffer_.clear();
  if (ch == '#') start_fragment();
  return std::nullopt;
}

UrlParser::StepResult UrlParser::fragment_state(int ch) {
  if (ch != kEof) {
    append_encoded(*url_.fragment_, static_cast<unsigned char>(ch), EncodeSet::Fragment);
  }
  return std::nullopt;
}

}  // namespace orvane
