// SPDX-License-Identifier: MIT
// The build writes the program's version into every executable that links
// the compiled-in settings; an in-place update reads it from the new
// program's bytes. This test binary links the product's settings, so its own
// file must carry the product's version.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "config/build_settings.h"
#include "update/install/package_version.h"

namespace orvane {
namespace {

TEST(VersionMarkerTest, ExecutableCarriesTheCompiledInVersion) {
  std::ifstream in("/proc/self/exe", std::ios::binary);
  ASSERT_TRUE(in);
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
  auto marked = read_program_version(bytes);
  ASSERT_TRUE(marked.ok()) << marked.error();
  EXPECT_EQ(*marked, compiled_build_settings().version);
}

}  // namespace
}  // namespace orvane
