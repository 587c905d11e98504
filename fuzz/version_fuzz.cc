// SPDX-License-Identifier: MIT
// Version parser: no input crashes it, an accepted text is already canonical
// (the grammar has one spelling per version), and the order is consistent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update/check/version.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // The text before the first newline is one version, the rest another.
  const std::size_t newline = input.find('\n');
  const std::string_view first = input.substr(0, newline);
  const std::string_view second =
      newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

  const auto a = orvane::parse_version(first);
  if (!a.ok() && a.error().empty()) std::abort();  // every refusal is described
  if (!a.ok()) return 0;
  if (orvane::version_text(a.value()) != first) std::abort();
  if (orvane::compare_versions(a.value(), a.value()) != 0) std::abort();

  const auto b = orvane::parse_version(second);
  if (!b.ok()) return 0;
  const auto ab = orvane::compare_versions(a.value(), b.value());
  const auto ba = orvane::compare_versions(b.value(), a.value());
  if ((ab < 0) != (ba > 0) || (ab == 0) != (ba == 0)) std::abort();
  // Equal in this order means the same version, build part included.
  if ((ab == 0) != (first == second)) std::abort();
  return 0;
}
