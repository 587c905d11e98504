// SPDX-License-Identifier: MIT
// URL parser: no input crashes it, and a serialization reads back as itself,
// with or without a base (a URL handed on as its href must not change).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "url/url.h"

namespace {

void check_stable(const orvane::Url& url) {
  const auto again = orvane::parse_url(url.href());
  if (!again.ok() || again.value().href() != url.href()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const auto whole = orvane::parse_url(input);
  if (whole.ok()) {
    check_stable(whole.value());
  } else if (whole.error().empty()) {
    std::abort();  // every refusal is described
  }

  // The text before the first newline as a base, the rest relative to it.
  const std::size_t newline = input.find('\n');
  if (newline == std::string_view::npos) return 0;
  const auto base = orvane::parse_url(input.substr(0, newline));
  if (!base.ok()) return 0;
  const auto relative = orvane::parse_url(input.substr(newline + 1), base.value());
  if (relative.ok()) check_stable(relative.value());
  return 0;
}
