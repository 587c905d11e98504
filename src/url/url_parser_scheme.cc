// SPDX-License-Identifier: MIT
// The scheme states and the relative-reference states that borrow from the
// base URL.
#include "url/url_parser.h"

#include "url/url_percent.h"

namespace orvane {

using url_detail::ascii_lower;
using url_detail::is_ascii_alpha;
using url_detail::is_ascii_digit;

// Only a letter can start a scheme. Anything else, including empty input, is parsed as a relative
// reference from the first byte.
UrlParser::StepResult UrlParser::scheme_start_state(int ch) {
  if (ch != kEof && is_ascii_alpha(static_cast<char>(ch))) {
    buffer_ += ascii_lower(static_cast<char>(ch));
    state_ = State::Scheme;
  } else {
    state_ = State::NoScheme;
    reprocess();
  }
  return std::nullopt;
}

// Scheme bytes are lowercased as they are collected, so "HTTP:" yields "http".
UrlParser::StepResult UrlParser::scheme_state(int ch) {
  if (ch != kEof &&
      (is_ascii_alpha(static_cast<char>(ch)) || is_ascii_digit(static_cast<char>(ch)) ||
       ch == '+' || ch == '-' || ch == '.')) {
    buffer_ += ascii_lower(static_cast<char>(ch));
  } else if (ch == ':') {
    // The buffer is cleared after the move, so later states start from an empty buffer.
    url_.scheme_ = std::move(buffer_);
    buffer_.clear();
    if (url_.scheme_ == "file") {
      state_ = State::File;
    } else if (special() && base_ && base_->scheme_ == url_.scheme_) {
      state_ = State::SpecialRelativeOrAuthority;
    } else if (special()) {
      state_ = State::SpecialAuthoritySlashes;
    } else if (remaining_starts_with('/')) {
      state_ = State::PathOrAuthority;
      ++pointer_;
    } else {
      // Anything else, e.g. "mailto:x", gets an opaque path of one empty segment, which
      // opaque_path_state fills.
      url_.opaque_path_ = true;
      url_.path_.assign(1, std::string());
      state_ = State::OpaquePath;
    }
  } else {
    // Not a scheme after all: start over as a relative reference.
    buffer_.clear();
    // Any other byte or the end, as in "a b" or "abc", means there was no scheme. The pointer
    // returns to the first byte, and the held step rereads it.
    state_ = State::NoScheme;
    pointer_ = 0;
    hold_pointer_ = true;
  }
  return std::nullopt;
}

UrlParser::StepResult UrlParser::no_scheme_state(int ch) {
  // Against a base with an opaque path, only a fragment-only reference like "#x" is accepted; it
  // copies the base's scheme, path and query.
  if (!base_) return std::string("relative URL without a base");
  if (base_->opaque_path_ && ch != '#') {
    return std::string("relative URL against a base with an opaque path");
  }
  if (base_->opaque_path_) {
    url_.scheme_ = base_->scheme_;
    url_.opaque_path_ = true;
    url_.path_ = base_->path_;
    url_.query_ = base_->query_;
    start_fragment();
  } else if (base_->scheme_ != "file") {
    state_ = State::Relative;
    reprocess();
  } else {
    state_ = State::File;
    reprocess();
  }
  return std::nullopt;
}

UrlParser::StepResult UrlParser::special_relative_or_authority_state(int ch) {
  if (ch == '/' && remaining_starts_with('/')) {
    state_ = State::SpecialAuthorityIgnoreSlashes;
    ++pointer_;
  } else {
    state_ = State::Relative;
    reprocess();
  }
  return std::nullopt;
}

UrlParser::StepResult UrlParser::path_or_authority_state(int ch) {
  if (ch == '/') {
    state_ = State::Authority;
  } else {
    state_ = State::Path;
    reprocess();
  }
  return std::nullopt;
}

// The base's scheme is always taken. Its authority, path and query are taken only when the
// reference does not begin with a slash.
UrlParser::StepResult UrlParser::relative_state(int ch) {
  url_.scheme_ = base_->scheme_;
  if (is_slash(ch)) {
    state_ = State::RelativeSlash;
    return std::nullopt;
  }
  copy_authority_from_base();
  url_.path_ = base_->path_;
  url_.query_ = base_->query_;
  // With '?' the base query is replaced, with '#' it is kept, and at end of input the base's
  // authority, path and query all stay.
  if (ch == '?') {
    start_query();
  } else if (ch == '#') {
    start_fragment();
  } else if (ch != kEof) {
    // A reference starting with a path byte drops the base's query and last segment: "d" against
    // path ["b","c"] continues from ["b"] and ends as ["b","d"].
    url_.query_.reset();
    shorten_path();
    state_ = State::Path;
    reprocess();
  }
  return std::nullopt;
}

// A second slash, or a backslash in special URLs, begins an authority. Otherwise the path is
// rooted: the base's authority is copied but not its path.
UrlParser::StepResult UrlParser::relative_slash_state(int ch) {
  if (special() && (ch == '/' || ch == '\\')) {
    state_ = State::SpecialAuthorityIgnoreSlashes;
  } else if (ch == '/') {
    state_ = State::Authority;
  } else {
    copy_authority_from_base();
    state_ = State::Path;
    reprocess();
  }
  return std::nullopt;
}

}  // namespace orvane
