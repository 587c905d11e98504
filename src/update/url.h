// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace orvane {

// A URL parsed and serialized by the WHATWG URL Standard. Only absolute URLs
// (no base) are produced by parse_url; components are stored serialized.
class Url {
 public:
  // The full serialization (href).
  const std::string& href() const { return href_; }
  std::string_view scheme() const;      // without ":"
  std::string_view username() const;
  std::string_view password() const;
  std::string_view host() const;        // serialized host, "" when none
  std::optional<std::uint16_t> port() const;
  std::string_view path() const;        // serialized path
  std::optional<std::string_view> query() const;     // without "?"
  std::optional<std::string_view> fragment() const;  // without "#"

  friend class UrlParser;

 private:
  std::string href_;
  // Offsets into href_ of the components, filled by the parser.
  struct Span { std::size_t begin = 0, size = 0; bool present = false; };
  Span scheme_, username_, password_, host_, path_, query_, fragment_;
  std::optional<std::uint16_t> port_;
};

// Parses `input` as an absolute URL (basic URL parser, no base). The error is
// a description of the failure (e.g. "relative URL without a base").
Result<Url, std::string> parse_url(std::string_view input);

// Parses `input` against `base` (for the conformance tests).
Result<Url, std::string> parse_url(std::string_view input, const Url& base);

}  // namespace orvane
