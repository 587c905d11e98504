// SPDX-License-Identifier: MIT
#include "url/url.h"

#include <utility>

#include "url/url_parser.h"
#include "url/url_percent.h"

namespace orvane {

namespace {

// The input after the first steps of the basic URL parser: ill-formed UTF-8
// replaced (the parser works on scalar values), C0 controls and spaces
// trimmed from both ends, and every tab and newline removed.
std::string preprocess(std::string_view raw) {
  const std::string text = url_detail::to_well_formed_utf8(raw);
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20) --end;
  std::string out;
  out.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    if (text[i] != '\t' && text[i] != '\n' && text[i] != '\r') out += text[i];
  }
  return out;
}

}  // namespace

std::optional<std::string_view> Url::query() const {
  if (!query_) return std::nullopt;
  return std::string_view(*query_);
}

std::optional<std::string_view> Url::fragment() const {
  if (!fragment_) return std::nullopt;
  return std::string_view(*fragment_);
}

bool Url::is_special() const { return url_detail::find_special(scheme_) != nullptr; }

void Url::serialize() {
  path_text_.clear();
  if (opaque_path_) {
    path_text_ = path_.empty() ? std::string() : path_.front();
  } else {
    for (const std::string& segment : path_) {
      path_text_ += '/';
      path_text_ += segment;
    }
  }
  href_ = scheme_ + ':';
  if (host_) {
    href_ += "//";
    if (!username_.empty() || !password_.empty()) {
      href_ += username_;
      if (!password_.empty()) href_ += ':' + password_;
      href_ += '@';
    }
    href_ += *host_;
    if (port_) href_ += ':' + std::to_string(*port_);
  } else if (!opaque_path_ && path_.size() > 1 && path_.front().empty()) {
    // Without "/." a path starting with an empty segment would read back as
    // an authority ("web+demo:/.//not-a-host/").
    href_ += "/.";
  }
  href_ += path_text_;
  if (query_) href_ += '?' + *query_;
  if (fragment_) href_ += '#' + *fragment_;
}

Result<Url, std::string> parse_url(std::string_view input) {
  return UrlParser(preprocess(input), nullptr).run();
}

Result<Url, std::string> parse_url(std::string_view input, const Url& base) {
  return UrlParser(preprocess(input), &base).run();
}

}  // namespace orvane
