// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace orvane {

// A URL parsed and serialized by the WHATWG URL Standard (basic URL parser,
// UTF-8 encoding, no state override). Components are kept in their
// serialized, percent-encoded form. Immutable once parsed; safe to share
// between threads.
class Url {
 public:
  // The full serialization (href).
  const std::string& href() const { return href_; }
  std::string_view scheme() const { return scheme_; }  // without ":"
  std::string_view username() const { return username_; }
  std::string_view password() const { return password_; }
  bool has_host() const { return host_.has_value(); }
  // The serialized host ("[...]" for IPv6, dotted for IPv4), "" when none.
  std::string_view host() const { return host_ ? std::string_view(*host_) : std::string_view(); }
  // The port; none when absent or equal to the scheme's default port.
  std::optional<std::uint16_t> port() const { return port_; }
  // An opaque path is the text after "scheme:" of URLs such as
  // "mailto:a@b" or "data:,x"; the others are lists of segments.
  bool has_opaque_path() const { return opaque_path_; }
  // The serialized path ("/a/b", or the opaque path itself).
  std::string_view path() const { return path_text_; }
  std::optional<std::string_view> query() const;     // without "?"
  std::optional<std::string_view> fragment() const;  // without "#"
  // True for ftp, file, http, https, ws and wss.
  bool is_special() const;

  friend class UrlParser;

 private:
  void serialize();

  std::string href_;
  std::string scheme_;
  std::string username_;
  std::string password_;
  std::optional<std::string> host_;
  std::optional<std::uint16_t> port_;
  bool opaque_path_ = false;
  std::vector<std::string> path_;  // segments, or the opaque path as the one item
  std::string path_text_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// Parses `input` as an absolute URL (basic URL parser, no base). The error is
// a description of the failure (e.g. "relative URL without a base").
Result<Url, std::string> parse_url(std::string_view input);

// Parses `input` against `base` (relative references such as "../x" or "#f").
Result<Url, std::string> parse_url(std::string_view input, const Url& base);

}  // namespace orvane
