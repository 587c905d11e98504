// SPDX-License-Identifier: MIT
#include "config/app_context.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

namespace orvane {
namespace {

// Uses EXPECT_TRUE rather than ASSERT_TRUE because googletest's fatal assertions work only in
// functions that return void; a failed creation is still reported against the calling test.
AppContext product_context() {
  auto context = AppContext::create();
  EXPECT_TRUE(context.ok());
  return std::move(context).value();
}

TEST(AppContextTest, IndexAssetIsThePlaceholderDocument) {
  AppContext context = product_context();
  auto page = context.lookup_asset("/index.html");
  ASSERT_TRUE(page.has_value());
  // 81 is the byte length of the literal compared below, trailing newline included; checking the
  // size first gives a clearer message when the contents differ.
  EXPECT_EQ(page->size(), 81u);
  EXPECT_EQ(*page,
            "<!DOCTYPE html><html><head><title>placeholder</title></head><body></body></html>\n");
  // Decompressed on every lookup: a second lookup gives the same bytes.
  EXPECT_EQ(context.lookup_asset("/index.html"), page);
  // Paths match exactly: the same name without its leading slash, or a path that is not in the
  // table, yields no value.
  EXPECT_FALSE(context.lookup_asset("index.html").has_value());
  EXPECT_FALSE(context.lookup_asset("/other.html").has_value());
}

TEST(AppContextTest, DefaultWindowIconIsOpaqueRawRgba) {
  RgbaImage icon = product_context().default_window_icon();
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // 32 by 32 pixels at 4 bytes each (red, green, blue, alpha) makes 4096 bytes; the loop steps 4
  // at a time, so byte i + 3 is each pixel's alpha.
  ASSERT_EQ(icon.pixels.size(), 4096u);
  bool has_light = false;
  bool has_dark = false;
  for (std::size_t i = 0; i < icon.pixels.size(); i += 4) {
    ASSERT_EQ(icon.pixels[i + 3], 255) << "pixel " << i / 4 << " is not opaque";
    // The sum of the three colour channels runs from 0 to 765: above 600 means an average above
    // 200 per channel, and below 120 an average below 40.
    int brightness = icon.pixels[i] + icon.pixels[i + 1] + icon.pixels[i + 2];
    has_light = has_light || brightness > 600;
    has_dark = has_dark || brightness < 120;
  }
  EXPECT_TRUE(has_dark) << "no dark background";
  EXPECT_TRUE(has_light) << "no light emblem";
}

TEST(AppContextTest, ProductPublicKeyIsA152CharacterTwoLineKeyFile) {
  AppContext context = product_context();
  const UpdaterSettings& settings = context.updater_settings();
  ASSERT_EQ(settings.endpoints.size(), 1u);
  EXPECT_TRUE(settings.endpoints[0].starts_with("https://"));
  EXPECT_TRUE(
      settings.endpoints[0].ends_with("/releases/download/dapp-desktop-latest/latest.json"));
  ASSERT_EQ(settings.public_key.size(), 152u);
  // 152 base64 characters without padding carry 152 × 6 / 8 = 114 bytes, so the buffer is exactly
  // that size; sodium_base642bin returns 0 on success and stores the decoded count in length.
  std::string decoded(114, '\0');
  std::size_t length = 0;
  ASSERT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(decoded.data()), decoded.size(),
                              settings.public_key.data(), settings.public_key.size(), nullptr,
                              &length, nullptr, sodium_base64_VARIANT_ORIGINAL_NO_PADDING),
            0);
  decoded.resize(length);
  EXPECT_EQ(length, 114u);
  auto first_end = decoded.find('\n');
  ASSERT_NE(first_end, std::string::npos);
  std::string comment = decoded.substr(0, first_end);
  std::string key_line = decoded.substr(first_end + 1);
  EXPECT_TRUE(comment.starts_with("untrusted comment: minisign public key: ")) << comment;
  // Counts the characters after the last space. The 40-character prefix plus a 16-digit id makes a
  // 56-character first line, and with the 56-character key line and two newlines the total is 57 +
  // 57 = 114.
  EXPECT_EQ(comment.size() - comment.rfind(' ') - 1, 16u) << "key id of 16 hex digits";
  ASSERT_TRUE(key_line.ends_with("\n"));
  key_line.pop_back();
  EXPECT_EQ(key_line.find('\n'), std::string::npos) << "exactly two lines";
  EXPECT_EQ(key_line.size(), 56u);
  EXPECT_TRUE(key_line.starts_with("RWS")) << "the Ed algorithm tag";
}

TEST(AppContextTest, IdentityAndVersion) {
  AppContext context = product_context();
  EXPECT_EQ(context.product_name(), "Orvane Network");
  EXPECT_EQ(context.identifier(), "dov.aderaviredozi.zevo");
  EXPECT_EQ(context.package_info().package_name, "orvane-dapp-desktop");
  EXPECT_EQ(context.package_info().authors, "Orvane Network");
  EXPECT_TRUE(context.package_info().description.starts_with(
      "Orvane Network -- installable desktop wrapper around the existing dApp"));
  EXPECT_TRUE(context.home_url().starts_with("https://"));
}

TEST(AppContextTest, PackageLimitIsCompiledInAndReachesTheUpdater) {
  BuildSettings settings = compiled_build_settings();
  EXPECT_EQ(settings.max_package_bytes, 536870912u);  // the product's 512 MiB
  // An arbitrary value, so the check below shows that the setting is passed through rather than
  // matching a constant.
  settings.max_package_bytes = 12345;
  auto context = AppContext::from_settings(settings);
  ASSERT_TRUE(context.ok()) << context.error();
  EXPECT_EQ(context->updater_settings().max_package_bytes, 12345u);
}

TEST(AppContextTest, VersionThatIsNotSemverFailsCreation) {
  BuildSettings settings = compiled_build_settings();
  // Only two components; the error text must quote the rejected version.
  settings.version = "0.1";
  auto context = AppContext::from_settings(settings);
  ASSERT_FALSE(context.ok());
  EXPECT_NE(context.error().find("0.1"), std::string::npos);
}

}  // namespace
}  // namespace orvane
