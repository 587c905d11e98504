// SPDX-License-Identifier: MIT
// The authority states: slashes, userinfo, host and port.
#include "url/url_parser.h"

#include "url/url_percent.h"

namespace orvane {

using url_detail::append_encoded;
using url_detail::EncodeSet;
using url_detail::is_ascii_digit;

namespace {

// Printable ASCII other than space is shown in quotes, e.g. 'x'. Anything else is shown as two
// uppercase hex digits, e.g. a space as byte 0x20.
std::string describe_char(int ch) {
  if (ch > 0x20 && ch < 0x7F) return std::string("'") + static_cast<char>(ch) + "'";
  static constexpr char kHex[] = "0123456789ABCDEF";
  return std::string("byte 0x") + kHex[(ch >> 4) & 0xF] + kHex[ch & 0xF];
}

}  // namespace

// With "//" the pointer moves onto the second slash here, and run()'s usual advance passes it.
// Otherwise the ignore-slashes state reads the same character again.
UrlParser::StepResult UrlParser::special_authority_slashes_state(int ch) {
  state_ = State::SpecialAuthorityIgnoreSlashes;
  if (ch == '/' && remaining_starts_with('/')) {
    ++pointer_;
  } else {
    reprocess();
  }
  return std::nullopt;
}

// Skips any run of '/' and '\', then hands the first other character to the authority state
// unconsumed.
UrlParser::StepResult UrlParser::special_authority_ignore_slashes_state(int ch) {
  if (ch != '/' && ch != '\\') {
    state_ = State::Authority;
    reprocess();
  }
  return std::nullopt;
}

UrlParser::StepResult UrlParser::authority_state(int ch) {
  if (ch == '@') {
    // A second '@' means the earlier one belonged to the credentials, so it is restored as "%40"
    // ahead of the buffer. '%' is outside the userinfo set, so it passes through the encoding
    // unchanged.
    if (at_sign_seen_) buffer_.insert(0, "%40");
    at_sign_seen_ = true;
    // Only the first ':' across all '@'-separated parts switches output from username to password;
    // later colons are encoded into the password. For example, "u:p:q@" gives username "u" and
    // password "p%3Aq".
    for (char byte : buffer_) {
      if (byte == ':' && !password_token_seen_) {
        password_token_seen_ = true;
        continue;
      }
      append_encoded(password_token_seen_ ? url_.password_ : url_.username_,
                     static_cast<unsigned char>(byte), EncodeSet::Userinfo);
    }
    buffer_.clear();
  } else if (ch == kEof || ch == '/' || ch == '?' || ch == '#' || is_slash(ch)) {
    if (at_sign_seen_ && buffer_.empty()) return std::string("credentials without a host");
    // Go back to the start of the host and read it again.
    pointer_ -= buffer_.size();
    buffer_.clear();
    state_ = State::Host;
    reprocess();
  } else {
    buffer_ += static_cast<char>(ch);
  }
  return std::nullopt;
}

UrlParser::StepResult UrlParser::host_state(int ch) {
  // A ':' between brackets belongs to an IPv6 address, not to a port.
  if (ch == ':' && !inside_brackets_) {
    if (buffer_.empty()) return std::string("missing host before the port");
    if (auto error = set_host(!special())) return error;
    state_ = State::Port;
  } else if (ch == kEof || ch == '/' || ch == '?' || ch == '#' || is_slash(ch)) {
    // Only special URLs refuse an empty host here; for other schemes the empty buffer goes to the
    // host parser.
    if (special() && buffer_.empty()) return std::string("missing host");
    if (auto error = set_host(!special())) return error;
    state_ = State::PathStart;
    reprocess();
  } else {
    if (ch == '[') inside_brackets_ = true;
    if (ch == ']') inside_brackets_ = false;
    buffer_ += static_cast<char>(ch);
  }
  return std::nullopt;
}

UrlParser::StepResult UrlParser::port_state(int ch) {
  // The check after every digit keeps the value at most 65535 before the next multiplication, so
  // the 32-bit value cannot overflow; "65536" fails on its last digit.
  if (ch != kEof && is_ascii_digit(static_cast<char>(ch))) {
    // Leading zeros are allowed; only the value counts.
    port_value_ = port_value_ * 10 + static_cast<std::uint32_t>(ch - '0');
    port_digits_seen_ = true;
    if (port_value_ > 65535) return std::string("port number out of range");
    return std::nullopt;
  }
  if (ch != kEof && ch != '/' && ch != '?' && ch != '#' && !is_slash(ch)) {
    return "invalid character " + describe_char(ch) + " in port";
  }
  if (port_digits_seen_) {
    const url_detail::SpecialScheme* scheme = url_detail::find_special(url_.scheme_);
    if (scheme && scheme->default_port == static_cast<int>(port_value_)) {
      url_.port_.reset();
    } else {
      url_.port_ = static_cast<std::uint16_t>(port_value_);
    }
  }
  state_ = State::PathStart;
  reprocess();
  return std::nullopt;
}

}  // namespace orvane
