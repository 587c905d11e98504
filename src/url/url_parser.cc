// SPDX-License-Identifier: MIT
#include "url/url_parser.h"

#include "url/url_host.h"
#include "url/url_percent.h"

namespace orvane {

namespace url_detail {

namespace {

// Each special scheme with its default port. For file the port is -1, which port_state's
// comparison with a value from 0 to 65535 never matches, so a file port is never dropped as a
// default.
constexpr SpecialScheme kSpecialSchemes[] = {
    {"ftp", 21}, {"file", -1}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443},
};

}  // namespace

// A linear search over the six entries. It returns a pointer into the static table, so the result
// stays valid for the program's life, or nullptr for any scheme not listed.
const SpecialScheme* find_special(std::string_view scheme) {
  for (const SpecialScheme& special : kSpecialSchemes) {
    if (special.name == scheme) return &special;
  }
  return nullptr;
}

// Exactly two bytes, a letter then ':' or '|': "C|" and "c:" match, while "C:/" and "1:" do not.
bool is_windows_drive_letter(std::string_view text) {
  return text.size() == 2 && is_ascii_alpha(text[0]) && (text[1] == ':' || text[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view text) {
  return is_windows_drive_letter(text) && text[1] == ':';
}

// For example, "C:", "C|/x" and "C:#f" qualify, while "C:x" and "C" do not.
bool starts_with_windows_drive_letter(std::string_view text) {
  if (text.size() < 2 || !is_windows_drive_letter(text.substr(0, 2))) return false;
  if (text.size() == 2) return true;
  const char third = text[2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

}  // namespace url_detail

// Each pass runs one step, and the pointer then advances by one unless the step held it. The loop
// ends only after a step at the end-of-input position neither fails nor holds, so a state that
// reprocesses at the end still gets its turn. A step error ends the parse at once, without
// serializing.
Result<Url, std::string> UrlParser::run() {
  while (true) {
    hold_pointer_ = false;
    if (auto error = step()) return std::move(*error);
    if (c() == kEof && !hold_pointer_) break;
    if (!hold_pointer_) ++pointer_;
  }
  // Serialization runs once, after every state has written its components.
  url_.serialize();
  return std::move(url_);
}

UrlParser::StepResult UrlParser::step() {
  const int ch = c();
  switch (state_) {
    case State::SchemeStart: return scheme_start_state(ch);
    case State::Scheme: return scheme_state(ch);
    case State::NoScheme: return no_scheme_state(ch);
    case State::SpecialRelativeOrAuthority: return special_relative_or_authority_state(ch);
    case State::PathOrAuthority: return path_or_authority_state(ch);
    case State::Relative: return relative_state(ch);
    case State::RelativeSlash: return relative_slash_state(ch);
    case State::SpecialAuthoritySlashes: return special_authority_slashes_state(ch);
    case State::SpecialAuthorityIgnoreSlashes: return special_authority_ignore_slashes_state(ch);
    case State::Authority: return authority_state(ch);
    case State::Host: return host_state(ch);
    case State::Port: return port_state(ch);
    case State::File: return file_state(ch);
    case State::FileSlash: return file_slash_state(ch);
    case State::FileHost: return file_host_state(ch);
    case State::PathStart: return path_start_state(ch);
    case State::Path: return path_state(ch);
    case State::OpaquePath: return opaque_path_state(ch);
    case State::Query: return query_state(ch);
    case State::Fragment: return fragment_state(ch);
  }
  return std::nullopt;
}

// A file URL whose only segment is a normalized drive letter keeps it, so ".." cannot climb above
// "C:". An empty path stays empty.
void UrlParser::shorten_path() {
  if (url_.scheme_ == "file" && url_.path_.size() == 1 &&
      url_detail::is_normalized_windows_drive_letter(url_.path_.front())) {
    return;
  }
  if (!url_.path_.empty()) url_.path_.pop_back();
}

// The query becomes an empty string rather than absent, so a present but empty query stays
// distinct from none; query_state appends to it.
void UrlParser::start_query() {
  url_.query_ = std::string();
  state_ = State::Query;
}

void UrlParser::start_fragment() {
  url_.fragment_ = std::string();
  state_ = State::Fragment;
}

void UrlParser::copy_authority_from_base() {
  url_.username_ = base_->username_;
  url_.password_ = base_->password_;
  url_.host_ = base_->host_;
  url_.port_ = base_->port_;
}

// On success the serialized host is stored and the buffer emptied for the next state. On failure
// the host parser's message becomes the step error.
UrlParser::StepResult UrlParser::set_host(bool is_opaque) {
  auto host = url_detail::parse_host(buffer_, is_opaque);
  if (!host) return std::move(host).error().message;
  url_.host_ = std::move(host).value();
  buffer_.clear();
  return std::nullopt;
}

}  // namespace orvane
