// SPDX-License-Identifier: MIT
// Checks the files that scripts/release wrote with the program's own update
// code: the manifest reader, the offer decision, the package content tests and
// the signature verifier. Run by release_test.py, which makes a release with a
// throwaway key and passes it here:
//   ORVANE_RELEASE_DIR       directory holding latest.json and the packages
//   ORVANE_RELEASE_PUBKEY    the public key text (base64 of the .pub file)
//   ORVANE_RELEASE_VERSION   the version given to scripts/release
//   ORVANE_RELEASE_BASE_URL  the download address given to scripts/release
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "update/check/manifest.h"
#include "update/check/version.h"
#include "update/install/install_internal.h"
#include "update/install/package_version.h"
#include "update/signature/signature.h"

namespace orvane {
namespace {

namespace fs = std::filesystem;

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::vector<unsigned char> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
}

BuildFacts facts(PackageKind kind) {
  BuildFacts facts;
  facts.kind = kind;
  return facts;
}

class ReleaseFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = env("ORVANE_RELEASE_DIR");
    pubkey_ = env("ORVANE_RELEASE_PUBKEY");
    version_ = env("ORVANE_RELEASE_VERSION");
    base_url_ = env("ORVANE_RELEASE_BASE_URL");
    ASSERT_FALSE(dir_.empty() || pubkey_.empty() || version_.empty() || base_url_.empty())
        << "run through tests/packaging/release_test.py, which makes the release";
    std::ifstream in(dir_ / "latest.json");
    ASSERT_TRUE(in) << dir_ / "latest.json";
    raw_ = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
    ASSERT_FALSE(raw_.is_discarded()) << "latest.json is not JSON";
    auto manifest = read_update_manifest(raw_);
    ASSERT_TRUE(manifest.ok()) << manifest.error().to_string();
    manifest_ = manifest.value();
  }

  // The offer a build of `kind`, installed at 0.1.0, gets from the manifest.
  UpdateOffer offer_for(PackageKind kind) {
    auto installed = parse_version("0.1.0");
    EXPECT_TRUE(installed.ok());
    auto offer =
        make_update_offer(manifest_, installed.value(), facts(kind), raw_.dump(), {});
    EXPECT_TRUE(offer.ok()) << offer.error().to_string();
    if (!offer.ok() || !offer.value().has_value()) {
      ADD_FAILURE() << "no offer for " << package_kind_name(kind);
      return {};
    }
    return *offer.value();
  }

  // The local copy of a package: the file named by the address's last
  // segment, in the release directory.
  fs::path local_file(const Url& url) {
    std::string href = url.href();
    EXPECT_EQ(href.rfind(base_url_ + "/", 0), 0u) << href << " is not under " << base_url_;
    return dir_ / href.substr(href.rfind('/') + 1);
  }

  fs::path dir_;
  std::string pubkey_;
  std::string version_;
  std::string base_url_;
  nlohmann::json raw_;
  UpdateManifest manifest_;
};

TEST_F(ReleaseFilesTest, ManifestCarriesTheReleasedVersionDateAndNotes) {
  auto expected = parse_version(version_);
  ASSERT_TRUE(expected.ok()) << version_;
  EXPECT_EQ(version_text(manifest_.version), version_text(expected.value()));
  EXPECT_TRUE(manifest_.pub_date.has_value()) << "pub_date is missing";
  EXPECT_TRUE(manifest_.notes.has_value()) << "notes are missing";
  ASSERT_TRUE(manifest_.platforms.has_value()) << "the manifest is not in the per-platform form";
  EXPECT_EQ(manifest_.platforms->size(), 2u);
  EXPECT_TRUE(manifest_.platforms->contains("linux-x86_64-deb"));
  EXPECT_TRUE(manifest_.platforms->contains("linux-x86_64-rpm"));
}

TEST_F(ReleaseFilesTest, EachPackageKindIsOfferedItsOwnPackage) {
  UpdateOffer deb = offer_for(PackageKind::Deb);
  UpdateOffer rpm = offer_for(PackageKind::Rpm);
  EXPECT_EQ(deb.offered_version, version_);
  EXPECT_TRUE(install_detail::is_debian_package(read_file(local_file(deb.package_url))))
      << deb.package_url.href() << " does not pass the Debian package test";
  EXPECT_TRUE(install_detail::is_rpm_package(read_file(local_file(rpm.package_url))))
      << rpm.package_url.href() << " does not pass the RPM package test";
}

TEST_F(ReleaseFilesTest, EachPackageCarriesTheOfferedVersion) {
  // What the updater checks between verification and installation.
  auto installed = parse_version("0.1.0");
  ASSERT_TRUE(installed.ok());
  for (PackageKind kind : {PackageKind::Deb, PackageKind::Rpm}) {
    UpdateOffer offer = offer_for(kind);
    auto checked = check_package_version(read_file(local_file(offer.package_url)), kind,
                                         offer.offered_version, installed.value());
    EXPECT_TRUE(checked.ok()) << offer.package_url.href() << ": "
                              << (checked.ok() ? "" : checked.error().to_string());
  }
}

TEST_F(ReleaseFilesTest, EverySignatureVerifiesItsOwnPackageOnly) {
  ASSERT_TRUE(manifest_.platforms.has_value());
  std::vector<std::vector<unsigned char>> packages;
  std::vector<std::string> signatures;
  for (const auto& [target, entry] : *manifest_.platforms) {
    packages.push_back(read_file(local_file(entry.url)));
    signatures.push_back(entry.signature);
    ASSERT_FALSE(packages.back().empty()) << target << ": " << entry.url.href();
  }
  for (std::size_t p = 0; p < packages.size(); ++p) {
    for (std::size_t s = 0; s < signatures.size(); ++s) {
      auto verified = verify_update_signature(packages[p], signatures[s], pubkey_);
      if (p == s) {
        EXPECT_TRUE(verified.ok()) << "package " << p << ": " << verified.error().to_string();
      } else {
        ASSERT_FALSE(verified.ok()) << "signature " << s << " verified package " << p;
        EXPECT_EQ(verified.error().kind, UpdateErrorKind::BadSignature);
      }
    }
  }
}

}  // namespace
}  // namespace orvane
