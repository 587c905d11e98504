// SPDX-License-Identifier: MIT
// Percent-encoding of the query and fragment, by the UTF-8 rows of the
// web-platform-tests data: "https://doesnotmatter.invalid/?{input}#{input}"
// must show "?{utf-8}" as its search and "#{utf-8}" as its hash.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "url/url.h"
#include "url/url_test_data.h"

namespace orvane {
namespace {

using testing::load_url_test_data;
using testing::quoted;

TEST(UrlPercentTest, EveryUtf8CasePasses) {
  int total = 0;
  for (const nlohmann::json& item : load_url_test_data("percent-encoding.json")) {
    if (!item.is_object()) continue;  // comments
    const std::string input = item.at("input").get<std::string>();
    const std::string encoded = item.at("output").at("utf-8").get<std::string>();
    ++total;
    const auto parsed = parse_url("https://doesnotmatter.invalid/?" + input + "#" + input);
    ASSERT_TRUE(parsed.ok()) << quoted(input) << ": " << parsed.error();
    EXPECT_EQ(parsed->query(), encoded) << "query of " << quoted(input);
    EXPECT_EQ(parsed->fragment(), encoded) << "fragment of " << quoted(input);
  }
  EXPECT_EQ(total, 7) << "the data file changed";
}

}  // namespace
}  // namespace orvane
