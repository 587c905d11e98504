// SPDX-License-Identifier: MIT
#pragma once

// The web-platform-tests URL data in tests/data/ (see its README), shared by
// the URL tests.

#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace orvane::testing {

// Rewrites every "\uXXXX" escape of a lone surrogate in JSON `text` as
// "\uFFFD": a browser's parser sees U+FFFD where its UTF-16 input holds a
// lone surrogate, and UTF-8 cannot hold one at all.
inline std::string replace_lone_surrogates(const std::string& text) {
  const auto escape_at = [&text](std::size_t i) -> int {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
    int value = 0;
    for (std::size_t k = i + 2; k < i + 6; ++k) {
      const char c = text[k];
      int digit = 0;
      if (c >= '0' && c <= '9') digit = c - '0';
      else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      else return -1;
      value = value * 16 + digit;
    }
    return value;
  };
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] != 'u') {
      out.append(text, i, 2);  // another escape, such as "\\\\"
      i += 2;
      continue;
    }
    const int unit = escape_at(i);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const int next = escape_at(i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        out.append(text, i, 12);
        i += 12;
      } else {
        out += "\\uFFFD";
        i += 6;
      }
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      out += "\\uFFFD";
      i += 6;
    } else {
      out += text[i];
      ++i;
    }
  }
  return out;
}

// Reads tests/data/<name>; an unreadable or malformed file fails the test
// that asked for it and gives an empty array.
inline nlohmann::json load_url_test_data(const std::string& name) {
  const std::string path = std::string(ORVANE_SOURCE_DIR) + "/tests/data/" + name;
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    ADD_FAILURE() << "cannot open " << path;
    return nlohmann::json::array();
  }
  std::stringstream text;
  text << file.rdbuf();
  nlohmann::json all = nlohmann::json::parse(replace_lone_surrogates(text.str()), nullptr, false);
  if (!all.is_array()) {
    ADD_FAILURE() << path << " is not a JSON array";
    return nlohmann::json::array();
  }
  return all;
}

// A JSON string as it appears in the data file, for failure messages.
inline std::string quoted(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace orvane::testing
