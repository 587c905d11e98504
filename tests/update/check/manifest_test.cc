// SPDX-License-Identifier: MIT
#include "update/check/manifest.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/log_capture.h"
#include "update/updater_log.h"

namespace orvane {
namespace {

using nlohmann::json;

// Two distinct package URLs so a test can tell whether the "-deb" entry or the plain
// "linux-x86_64" entry was chosen.
constexpr const char* kDebUrl = "https://dl.example/pkg.deb";
constexpr const char* kPlainUrl = "https://dl.example/pkg.AppImage.tar.gz";

// json::parse throws on malformed text, so this helper only gets well-formed JSON; bodies that may
// be malformed go through parse_manifest_json instead.
json parse(const std::string& text) { return json::parse(text); }

// A version that fails to parse is flagged as a test failure and replaced by a default Version, so
// the caller can still continue.
Version version(std::string_view text) {
  Result<Version, std::string> parsed = parse_version(text);
  EXPECT_TRUE(parsed.ok()) << text;
  return parsed.ok() ? parsed.value() : Version{};
}

// Only the package kind is set; every other build fact keeps its default, so a test changes one
// variable at a time.
BuildFacts facts(PackageKind kind) {
  BuildFacts facts;
  facts.kind = kind;
  return facts;
}

// Reads `text` and makes an offer against `installed` for `kind`.
UpdateResult<std::optional<UpdateOffer>> offer_for(const std::string& text,
                                                   std::string_view installed = "0.1.0",
                                                   PackageKind kind = PackageKind::Deb) {
  json raw = parse(text);
  UpdateResult<UpdateManifest> manifest = read_update_manifest(raw);
  // A failed read is both flagged and returned as the offer's error, so a caller sees why reading
  // failed instead of a missing offer.
  EXPECT_TRUE(manifest.ok()) << text << " -> " << manifest.error().message;
  if (!manifest.ok()) return std::move(manifest).error();
  // The raw text is handed over as the received document, and a default RequestSettings is used,
  // which leaves the offer's request headers empty.
  return make_update_offer(manifest.value(), version(installed), facts(kind), text,
                           RequestSettings{});
}

// "name" is read as an alias of "version": having both counts as a duplicate even when one is
// null, and a null "name" alone is reported under `version`. Leading 'v's are stripped before
// parsing, so "vv" leaves an empty string.
TEST(ManifestTest, RejectsMalformedDocumentsWithMessagesNamingTheField) {
  struct Case {
    const char* json;
    const char* message;  // exact text, or the start of it when ending in "..."
  };
  static const Case kCases[] = {
      {R"({})", "missing field `version`"},
      {R"({"url":"https://a/x","signature":"s"})", "missing field `version`"},
      {R"({"version":"0.2.0","name":"0.2.0","url":"https://a/x","signature":"s"})",
       "duplicate field `version`"},
      {R"({"version":null,"name":"0.2.0","url":"https://a/x","signature":"s"})",
       "duplicate field `version`"},
      {R"({"version":null,"url":"https://a/x","signature":"s"})",
       "invalid type for `version`: null, expected a string"},
      {R"({"name":null,"url":"https://a/x","signature":"s"})",
       "invalid type for `version`: null, expected a string"},
      {R"({"version":5,"url":"https://a/x","signature":"s"})",
       "invalid type for `version`: number, expected a string"},
      {R"({"version":"","url":"https://a/x","signature":"s"})",
       "invalid value for `version`: empty string, expected a semver version"},
      {R"({"version":"vv","url":"https://a/x","signature":"s"})",
       "invalid value for `version`: empty string, expected a semver version"},
      {R"({"version":"0.2","url":"https://a/x","signature":"s"})",
       "invalid value for `version`: ..."},
      {R"({"version":" 0.2.0","url":"https://a/x","signature":"s"})",
       "invalid value for `version`: ..."},
      {R"({"version":"V0.2.0","url":"https://a/x","signature":"s"})",
       "invalid value for `version`: ..."},
      {R"({"version":"0.2.0","notes":5,"url":"https://a/x","signature":"s"})",
       "invalid type for `notes`: number, expected a string or null"},
      {R"({"version":"0.2.0","pub_date":"2024-05-01 12:00:00Z","url":"https://a/x","signature":"s"})",
       "invalid value for `pub_date`: ..."},
      {R"({"version":"0.2.0","pub_date":"2024-05-01T12:00:00","url":"https://a/x","signature":"s"})",
       "invalid value for `pub_date`: ..."},
      // The date is read before the form is examined.
      {R"({"version":"0.2.0","pub_date":"yesterday"})", "invalid value for `pub_date`: ..."},
      {R"({"version":"0.2.0","pub_date":7,"url":"https://a/x","signature":"s"})",
       "invalid type for `pub_date`: number, expected a string or null"},
      {R"({"version":"0.2.0"})", "the `url` field was not set on the updater response"},
      {R"({"version":"0.2.0","signature":"s"})",
       "the `url` field was not set on the updater response"},
      {R"({"version":"0.2.0","url":null,"signature":"s","platforms":null})",
       "the `url` field was not set on the updater response"},
      {R"({"version":"0.2.0","url":"https://a/x"})",
       "the `signature` field was not set on the updater response"},
      {R"({"version":"0.2.0","url":"https://a/x","signature":null})",
       "the `signature` field was not set on the updater response"},
      {R"({"version":"0.2.0","url":"/relative/x","signature":"s"})",
       "invalid value for `url`: ..."},
      {R"({"version":"0.2.0","url":5,"signature":"s"})",
       "invalid type for `url`: number, expected a string or null"},
      {R"({"version":"0.2.0","url":"https://a/x","signature":["s"]})",
       "invalid type for `signature`: array, expected a string or null"},
      {R"({"version":"0.2.0","platforms":"linux"})",
       "invalid type for `platforms`: string, expected a map of platform entries or null"},
      // Every platform entry must be well formed, not only the one this build uses.
      {R"({"version":"0.2.0","platforms":{
            "linux-x86_64-deb":{"url":"https://a/x.deb","signature":"s"},
            "darwin-aarch64":{"url":"https://a/x.app"}}})",
       "missing field `signature` in `platforms.darwin-aarch64`"},
      {R"({"version":"0.2.0","platforms":{"windows-x86_64":{"signature":"s"}}})",
       "missing field `url` in `platforms.windows-x86_64`"},
      {R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"x.deb","signature":"s"}}})",
       "invalid value for `platforms.linux-x86_64.url`: ..."},
      {R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"https://a/x","signature":null}}})",
       "invalid type for `platforms.linux-x86_64.signature`: null, expected a string"},
      {R"({"version":"0.2.0","platforms":{"linux-x86_64":"https://a/x"}})",
       "invalid type for `platforms.linux-x86_64`: string, expected an object"},
      // With "platforms" present the top-level fields are still read.
      {R"({"version":"0.2.0","url":"not a url","platforms":{}})", "invalid value for `url`: ..."},
      {R"({"version":"0.2.0","signature":1,"platforms":{}})",
       "invalid type for `signature`: number, expected a string or null"},
      {R"([1,2])", "invalid type: array, expected an update manifest object"},
      {R"("0.2.0")", "invalid type: string, expected an update manifest object"},
  };
  // Whatever field is at fault, every rejection must carry the InvalidManifest kind.
  for (const Case& c : kCases) {
    UpdateResult<UpdateManifest> result = read_update_manifest(parse(c.json));
    ASSERT_FALSE(result.ok()) << c.json;
    EXPECT_EQ(result.error().kind, UpdateErrorKind::InvalidManifest) << c.json;
    std::string expected = c.message;
    // The size check keeps a message that is only "..." as an exact comparison; otherwise the dots
    // are stripped, the prefix must match, and the message must be longer than the prefix so a
    // bare "invalid value for `version`: " with no description fails.
    if (expected.size() > 3 && expected.ends_with("...")) {
      expected.resize(expected.size() - 3);
      EXPECT_TRUE(result.error().message.starts_with(expected))
          << c.json << " -> " << result.error().message;
      EXPECT_GT(result.error().message.size(), expected.size()) << "no description: " << c.json;
    } else {
      EXPECT_EQ(result.error().message, expected) << c.json;
    }
  }
}

// Accepts a "name" alias, any number of leading 'v's, prerelease and build parts, explicit nulls,
// unknown keys and extra fields in an entry, and an empty "platforms" map with no top-level url or
// signature.
TEST(ManifestTest, ReadsValidDocuments) {
  struct Case {
    const char* json;
    const char* version;
  };
  static const Case kCases[] = {
      {R"({"version":"0.2.0","url":"https://a/x","signature":"s"})", "0.2.0"},
      {R"({"name":"0.2.0","url":"https://a/x","signature":"s"})", "0.2.0"},
      {R"({"version":"v0.2.0","url":"https://a/x","signature":"s"})", "0.2.0"},
      {R"({"version":"vv0.2.0","url":"https://a/x","signature":"s"})", "0.2.0"},
      {R"({"version":"1.0.0-rc.1+build.5","url":"https://a/x","signature":"s"})",
       "1.0.0-rc.1+build.5"},
      {R"({"version":"0.2.0","notes":null,"pub_date":null,"url":"https://a/x","signature":"s",
           "platforms":null})",
       "0.2.0"},
      {R"({"version":"0.2.0","unknown":{"x":[1]},"platforms":{
           "linux-x86_64":{"url":"https://a/x","signature":"s","size":12}}})",
       "0.2.0"},
      {R"({"version":"0.2.0","pub_date":"2024-05-01T12:00:00+02:00","platforms":{}})", "0.2.0"},
  };
  for (const Case& c : kCases) {
    UpdateResult<UpdateManifest> result = read_update_manifest(parse(c.json));
    ASSERT_TRUE(result.ok()) << c.json << " -> " << result.error().message;
    // version_text renders the parsed version, so "v0.2.0" and "vv0.2.0" both compare as "0.2.0".
    EXPECT_EQ(version_text(result->version), c.version) << c.json;
  }
}

// The URL is normalised on reading, so the space in "a b" is stored percent-encoded as "a%20b",
// while the signature stays the text given; without "platforms" that field stays empty.
TEST(ManifestTest, KeepsNotesAndDateAndFlatEntry) {
  UpdateResult<UpdateManifest> result = read_update_manifest(parse(
      R"({"version":"0.2.0","notes":"Fixes","pub_date":"2024-05-01T12:00:00Z",
          "url":"https://dl.example/a b","signature":"c2ln"})"));
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(result->notes, "Fixes");
  ASSERT_TRUE(result->pub_date.has_value());
  EXPECT_EQ(rfc3339_text(*result->pub_date), "2024-05-01T12:00:00Z");
  ASSERT_TRUE(result->flat.has_value());
  EXPECT_EQ(result->flat->url.href(), "https://dl.example/a%20b");
  EXPECT_EQ(result->flat->signature, "c2ln");
  EXPECT_FALSE(result->platforms.has_value());
}

// Equal versions are not offered and a prerelease ranks below its release. Build metadata still
// counts, and numerically: "0.1.0+1" beats "0.1.0", and "+10" beats "+2".
TEST(ManifestTest, OffersOnlyStrictlyNewerVersions) {
  struct Case {
    const char* installed;
    const char* offered;
    bool offer;
  };
  static const Case kCases[] = {
      {"0.1.0", "0.1.1", true},        {"0.1.0", "0.2.0-beta.1", true},
      {"0.1.0", "0.1.0", false},       {"0.1.0", "0.1.0-beta", false},
      {"0.1.0", "0.1.0+1", true},      {"0.1.0", "0.0.9", false},
      {"0.1.0+2", "0.1.0+10", true},   {"0.1.0+10", "0.1.0+2", false},
      {"1.0.0-alpha", "1.0.0", true},  {"1.0.0", "v2.0.0", true},
  };
  for (const Case& c : kCases) {
    // Wraps the offered version in a flat manifest with a placeholder url and signature.
    const std::string text = std::string(R"({"version":")") + c.offered +
                             R"(","url":"https://a/x","signature":"s"})";
    UpdateResult<std::optional<UpdateOffer>> result = offer_for(text, c.installed);
    ASSERT_TRUE(result.ok()) << c.offered << " -> " << result.error().message;
    EXPECT_EQ(result->has_value(), c.offer) << c.installed << " vs " << c.offered;
  }
}

// The offer keeps the build part "+b.7" but drops the leading 'v', and keeps the "+02:00" offset
// of the date as 120 minutes instead of converting it to UTC.
TEST(ManifestTest, FillsTheOfferFromTheChosenEntry) {
  const std::string text = std::string(R"({"version":"v0.2.0+b.7","notes":"New",)") +
                           R"("pub_date":"2024-05-01T12:00:00+02:00","url":"https://top/x",)" +
                           R"("signature":"top","platforms":{"linux-x86_64-deb":{"url":")" +
                           kDebUrl + R"(","signature":"deb-sig"}}})";
  UpdateResult<std::optional<UpdateOffer>> result = offer_for(text);
  ASSERT_TRUE(result.ok()) << result.error().message;
  ASSERT_TRUE(result->has_value());
  const UpdateOffer& offer = **result;
  EXPECT_EQ(offer.installed_version, "0.1.0");
  EXPECT_EQ(offer.offered_version, "0.2.0+b.7");
  EXPECT_EQ(offer.notes, "New");
  ASSERT_TRUE(offer.published_at.has_value());
  EXPECT_EQ(offer.published_at->offset_minutes, 120);
  EXPECT_EQ(offer.target, "linux");
  // Top-level "url" and "signature" play no part when "platforms" is present.
  EXPECT_EQ(offer.package_url.href(), kDebUrl);
  EXPECT_EQ(offer.signature, "deb-sig");
  EXPECT_EQ(offer.raw_manifest, text);  // the document as received
  // Empty because offer_for passes a default RequestSettings.
  EXPECT_TRUE(offer.request.headers.empty());
}

// Keys are tried in order: a Deb build tries "linux-x86_64-deb" and then "linux-x86_64", while
// Unknown tries only "linux-x86_64". So with both entries present, Unknown and AppImage get the
// plain package, and a "-deb"-only map leaves Unknown and Rpm with nothing.
TEST(ManifestTest, ChoosesThePackageByTargetKeyWithFallback) {
  struct Case {
    const char* platforms;
    PackageKind kind;
    const char* url;  // nullptr: NoPackageForTarget
  };
  const std::string deb = std::string(R"("linux-x86_64-deb":{"url":")") + kDebUrl +
                          R"(","signature":"d"})";
  const std::string plain = std::string(R"("linux-x86_64":{"url":")") + kPlainUrl +
                            R"(","signature":"p"})";
  const std::string rpm = R"("linux-x86_64-rpm":{"url":"https://dl.example/x.rpm","signature":"r"})";
  const std::string both = deb + "," + plain;
  const std::string rpm_and_plain = rpm + "," + plain;
  // Not static, because the entries point into the local strings above, which must outlive the
  // loop.
  const Case kCases[] = {
      {both.c_str(), PackageKind::Deb, kDebUrl},
      {plain.c_str(), PackageKind::Deb, kPlainUrl},
      {both.c_str(), PackageKind::Unknown, kPlainUrl},
      {deb.c_str(), PackageKind::Unknown, nullptr},
      {both.c_str(), PackageKind::AppImage, kPlainUrl},
      {rpm_and_plain.c_str(), PackageKind::Rpm, "https://dl.example/x.rpm"},
      {deb.c_str(), PackageKind::Rpm, nullptr},
      // Letter case counts.
      {R"("Linux-x86_64":{"url":"https://a/x","signature":"s"})", PackageKind::Deb, nullptr},
  };
  for (const Case& c : kCases) {
    const std::string text =
        std::string(R"({"version":"0.2.0","platforms":{)") + c.platforms + "}}";
    UpdateResult<std::optional<UpdateOffer>> result = offer_for(text, "0.1.0", c.kind);
    // A null url marks a case where no key matches, which must fail with NoPackageForTarget rather
    // than give an empty offer.
    if (c.url == nullptr) {
      ASSERT_FALSE(result.ok()) << text;
      EXPECT_EQ(result.error().kind, UpdateErrorKind::NoPackageForTarget) << text;
      continue;
    }
    ASSERT_TRUE(result.ok()) << text << " -> " << result.error().message;
    ASSERT_TRUE(result->has_value()) << text;
    EXPECT_EQ((*result)->package_url.href(), c.url) << text;
  }
}

// The package is chosen before versions are compared, so an older 0.0.1 still fails when no key
// matches. The message lists the keys in the order they were tried.
TEST(ManifestTest, NoPackageForTargetListsTheKeysTriedEvenForAnOlderVersion) {
  const char* text = R"({"version":"0.0.1","platforms":{
      "darwin-aarch64":{"url":"https://a/x","signature":"s"}}})";
  UpdateResult<std::optional<UpdateOffer>> deb = offer_for(text, "0.1.0", PackageKind::Deb);
  ASSERT_FALSE(deb.ok());
  EXPECT_EQ(deb.error().kind, UpdateErrorKind::NoPackageForTarget);
  EXPECT_EQ(deb.error().message,
            "None of the fallback platforms `[\"linux-x86_64-deb\", \"linux-x86_64\"]` were "
            "found in the response `platforms` object");

  UpdateResult<std::optional<UpdateOffer>> unknown =
      offer_for(text, "0.1.0", PackageKind::Unknown);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message,
            "None of the fallback platforms `[\"linux-x86_64\"]` were found in the response "
            "`platforms` object");
}

// With no "platforms", the top-level url and signature serve every package kind unchanged.
TEST(ManifestTest, FlatFormServesEveryBuild) {
  const char* text = R"({"version":"0.2.0","url":"https://dl.example/any","signature":"s"})";
  for (PackageKind kind :
       {PackageKind::Deb, PackageKind::Rpm, PackageKind::AppImage, PackageKind::Unknown}) {
    UpdateResult<std::optional<UpdateOffer>> result = offer_for(text, "0.1.0", kind);
    ASSERT_TRUE(result.ok()) << package_kind_name(kind);
    ASSERT_TRUE(result->has_value()) << package_kind_name(kind);
    EXPECT_EQ((*result)->package_url.href(), "https://dl.example/any");
    EXPECT_EQ((*result)->signature, "s");
  }
}

// The capture is created before the offer is made so the sink is installed in time. The "-deb" key
// misses and the plain key hits, giving exactly two debug lines in that order.
TEST(ManifestTest, LogsEachTargetKeyTried) {
  testing::LogCapture capture;
  const std::string text = std::string(R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":")") +
                           kPlainUrl + R"(","signature":"p"}}})";
  ASSERT_TRUE(offer_for(text).ok());
  EXPECT_EQ(capture.messages(log::Level::Debug, std::string(kUpdaterLogTarget)),
            (std::vector<std::string>{
                "Searching for updater target 'linux-x86_64-deb' in release data",
                "Searching for updater target 'linux-x86_64' in release data"}));
}

// The key list is the kind-specific key, if any, followed by the plain key; Unknown has no
// kind-specific key.
TEST(ManifestTest, TargetKeysFollowThePackageKind) {
  EXPECT_EQ(target_keys(facts(PackageKind::Deb)),
            (std::vector<std::string>{"linux-x86_64-deb", "linux-x86_64"}));
  EXPECT_EQ(target_keys(facts(PackageKind::AppImage)),
            (std::vector<std::string>{"linux-x86_64-appimage", "linux-x86_64"}));
  EXPECT_EQ(target_keys(facts(PackageKind::Unknown)), (std::vector<std::string>{"linux-x86_64"}));
}

// The depth equals the bracket count on each side; e.g. nested(3) gives "[[[1]]]".
std::string nested(int depth, std::string_view inner = "1") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

// The default limits are 64 levels and 1048576 bytes, both inclusive: 64 levels and a body of
// exactly the limit parse, while one level or one byte more fails. Objects count toward depth like
// arrays, a deep value under an unknown key is still refused, and brackets inside a string do not
// count.
TEST(ManifestTest, ParsingRefusesTooLargeAndTooDeepBodies) {
  struct Case {
    const char* name;
    std::string body;
    const char* error;  // start of the description; nullptr: parsed
  };
  const std::string valid = R"({"version":"0.2.0","url":"https://a/x","signature":"s"})";
  // Appends spaces to a valid manifest to make a body of exactly `size` bytes, which stays valid
  // JSON.
  auto padded = [&valid](std::size_t size) { return valid + std::string(size - valid.size(), ' '); };
  const std::string deep_objects = [] {
    std::string text;
    for (int i = 0; i < 65; ++i) text += R"({"a":)";
    return text + "1" + std::string(65, '}');
  }();
  const Case kCases[] = {
      {"64 levels", nested(64), nullptr},
      {"65 levels", nested(65), "the release manifest is nested deeper than 64 levels"},
      {"65 levels of objects", deep_objects, "the release manifest is nested deeper than 64"},
      {"200 KB of nesting", nested(100000), "the release manifest is nested deeper than 64"},
      {"deep value in an unknown key",
       R"({"version":"0.2.0","extra":)" + nested(100000) + "}",
       "the release manifest is nested deeper than 64"},
      {"brackets inside a string", R"({"notes":")" + std::string(1000, '[') + R"("})", nullptr},
      {"exactly the size limit", padded(kMaxManifestBytes), nullptr},
      {"one byte more", padded(kMaxManifestBytes + 1),
       "the release manifest is too large: more than 1048576 bytes"},
      {"not JSON", "<html>", "[json.exception.parse_error"},
  };
  for (const Case& c : kCases) {
    // No limits are passed, so the defaults apply.
    Result<json, std::string> result = parse_manifest_json(c.body);
    if (c.error == nullptr) {
      EXPECT_TRUE(result.ok()) << c.name << ": " << result.error();
    } else {
      ASSERT_FALSE(result.ok()) << c.name;
      EXPECT_TRUE(result.error().starts_with(c.error)) << c.name << ": " << result.error();
    }
  }
}

TEST(ManifestTest, ParsingHonoursSmallerLimits) {
  struct Case {
    ManifestLimits limits;
    std::string body;
    bool ok;
  };
  // Limits are {max_bytes, max_depth}. "[1,2,3,4]" is 9 bytes, so it fits in 10 but not in 8.
  // Depth 0 allows only a scalar, so "[]" at depth 1 fails, and depth 2 allows nested(2) but not
  // nested(3).
  const Case kCases[] = {
      {{10, 64}, "[1,2,3,4]", true},    {{8, 64}, "[1,2,3,4]", false},
      {{100, 0}, "1", true},            {{100, 0}, "[]", false},
      {{100, 2}, nested(2), true},      {{100, 2}, nested(3), false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(parse_manifest_json(c.body, c.limits).ok(), c.ok)
        << c.body << " within " << c.limits.max_bytes << " bytes, depth " << c.limits.max_depth;
  }
}

TEST(ManifestTest, BoundedRenderingIsOneLineCutAtACharacterBoundary) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string rendering;
  };
  // Newline, tab and carriage return each become one space, so "\r\n" turns into two spaces. Text
  // longer than the limit in bytes is cut and gets "…"; text of exactly the limit stays whole. A
  // cut backs off to the start of a multi-byte character, so a limit of 3 on "ab" plus a two-byte
  // character keeps only "ab".
  const Case kCases[] = {
      {"{\n\t\"a\": 1\r\n}", 100, "{  \"a\": 1  }"},
      {"abcdef", 6, "abcdef"},
      {"abcdef", 4, "abcd…"},
      {"ab\xC3\xA9" "cd", 3, "ab…"},     // é is not split
      {"ab\xF0\x9F\x98\x80", 5, "ab…"},  // nor a four-byte sequence
      {"", 0, ""},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(bounded_rendering(c.text, c.limit), c.rendering) << c.text << " / " << c.limit;
  }
}

TEST(ManifestTest, ManifestRenderingIsBoundedForHugeNotesAndManyPlatforms) {
  // The manifest is built as a json value and read directly, bypassing parse_manifest_json's size
  // limit, so 512 KiB of notes and 5000 unmatched platform entries reach manifest_text.
  json document = {{"version", "0.2.0"}, {"notes", std::string(512 * 1024, 'n')},
                   {"platforms", json::object()}};
  for (int i = 0; i < 5000; ++i) {
    document["platforms"]["p" + std::to_string(i)] = {{"url", kPlainUrl}, {"signature", "s"}};
  }
  UpdateResult<UpdateManifest> manifest = read_update_manifest(document);
  ASSERT_TRUE(manifest.ok()) << manifest.error().message;
  const std::string text = manifest_text(manifest.value());
  EXPECT_TRUE(text.starts_with("UpdateManifest { version: 0.2.0, notes: \"nnn")) << text;
  EXPECT_TRUE(text.ends_with("…")) << text;
  // The bound is kMaxDebugRenderingBytes plus the bytes of the appended ellipsis, however large
  // the manifest is.
  EXPECT_LE(text.size(), kMaxDebugRenderingBytes + std::string_view("…").size());
}

}  // namespace
}  // namespace orvane
