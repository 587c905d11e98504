// SPDX-License-Identifier: MIT
// The manifest body as JSON text: bounded parsing and bounded renderings.
#include <nlohmann/json.hpp>

#include "update/check/manifest.h"

namespace orvane {
namespace {

using nlohmann::json;

// Thrown from the parser callback to stop at the first container that is
// too deep; caught right around the parse.
struct NestedTooDeep {};

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

Result<json, std::string> parse_manifest_json(std::string_view body, ManifestLimits limits) {
  if (body.size() > limits.max_bytes) {
    return failure("the release manifest is too large: more than " +
                   std::to_string(limits.max_bytes) + " bytes");
  }
  // The callback sees the depth of the enclosing containers when a new one
  // starts (0 for the document itself), so a container at depth d nests d + 1.
  const json::parser_callback_t refuse_deep = [&limits](int depth, json::parse_event_t event,
                                                        json&) {
    const bool opens = event == json::parse_event_t::object_start ||
                       event == json::parse_event_t::array_start;
    if (opens && depth >= limits.max_depth) throw NestedTooDeep{};
    return true;
  };
  try {
    return json::parse(body, refuse_deep);
  } catch (const NestedTooDeep&) {
    return failure("the release manifest is nested deeper than " +
                   std::to_string(limits.max_depth) + " levels");
  } catch (const json::exception& error) {
    return failure(std::string(error.what()));
  }
}

std::string bounded_rendering(std::string_view text, std::size_t limit) {
  bool cut = false;
  if (text.size() > limit) {
    cut = true;
    std::size_t end = limit;
    // Never split a UTF-8 sequence: back up to the byte that starts one.
    while (end > 0 && is_continuation_byte(text[end])) --end;
    text = text.substr(0, end);
  }
  std::string out(text);
  for (char& c : out) {
    if (c == '\n' || c == '\r' || c == '\t') c = ' ';
  }
  if (cut) out += "…";
  return out;
}

}  // namespace orvane
