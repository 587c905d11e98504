// SPDX-License-Identifier: MIT
#include "update/http_client.h"

#include <gtest/gtest.h>

namespace orvane {
namespace {

// Each row pairs a header value with the length parse_content_length must return, or nullopt when
// it must reject it. Surrounding spaces are trimmed (" 42 " gives 42). 18446744073709551615 is
// exactly UINT64_MAX and still parses, while one more overflows and is rejected. Signs, exponents,
// hex, inner spaces or commas, and the empty string are all rejected.
TEST(HttpClientTest, ContentLengthMustBeAnUnsignedDecimalNumber) {
  struct Case {
    const char* value;
    std::optional<std::uint64_t> length;
  };
  static const Case kCases[] = {
      {"0", 0},
      {"12345", 12345},
      {" 42 ", 42},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
      {"12 34", std::nullopt},
      {"12,34", std::nullopt},
  };
  for (const Case& c : kCases) {
    // The value is quoted in the failure message so that leading and trailing spaces stay visible.
    EXPECT_EQ(parse_content_length(c.value), c.length) << "'" << c.value << "'";
  }
}

// Known codes give the code followed by its reason phrase. Codes with no phrase (299, 799) give
// the digits alone.
TEST(HttpClientTest, StatusTextUsesTheStandardReasonPhrase) {
  struct Case {
    long status;
    const char* text;
  };
  static const Case kCases[] = {
      {200, "200 OK"},          {204, "204 No Content"},
      {301, "301 Moved Permanently"},
      {404, "404 Not Found"},   {410, "410 Gone"},
      {429, "429 Too Many Requests"},
      {500, "500 Internal Server Error"},
      {503, "503 Service Unavailable"},
      {299, "299"},             {799, "799"},
  };
  for (const Case& c : kCases) EXPECT_EQ(http_status_text(c.status), c.text) << c.status;
}

TEST(HttpClientTest, AcceptHeaderIsAddedOnlyWhenAbsent) {
  std::vector<std::pair<std::string, std::string>> none;
  add_accept_header(none, "application/json");
  EXPECT_EQ(none, (std::vector<std::pair<std::string, std::string>>{
                      {"Accept", "application/json"}}));

  // "aCCept" must count as an Accept header, so the name is matched without regard to case.
  std::vector<std::pair<std::string, std::string>> given = {{"X-Trace", "1"},
                                                            {"aCCept", "text/plain"}};
  add_accept_header(given, "application/json");
  // A size of 2 shows that nothing was appended, and the caller's value and order are kept.
  EXPECT_EQ(given.size(), 2u);
  EXPECT_EQ(given[1].second, "text/plain");
}

}  // namespace
}  // namespace orvane
