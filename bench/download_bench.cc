// SPDX-License-Identifier: MIT
// One package download with its signature check, as the updater does it:
//   download_bench URL SIGNATURE_BASE64 PUBLIC_KEY_BASE64
// The server's certificate authority comes from SSL_CERT_FILE. Prints the
// number of verified bytes; exits 1 on any failure (the error on stderr).
#include <cstdio>

#include "update/check/manifest.h"
#include "update/net/download.h"
#include "update/updater_settings.h"
#include "url/url.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s URL SIGNATURE_BASE64 PUBLIC_KEY_BASE64\n", argv[0]);
    return 2;
  }
  auto url = orvane::parse_url(argv[1]);
  if (!url.ok()) {
    std::fprintf(stderr, "%s: %s\n", argv[1], url.error().c_str());
    return 2;
  }
  orvane::UpdateOffer offer;
  offer.installed_version = "0.1.0";
  offer.offered_version = "0.2.0";
  offer.target = "linux";
  offer.package_url = *url;
  offer.signature = argv[2];
  orvane::UpdaterSettings settings;
  settings.public_key = argv[3];

  auto package = orvane::download_update(offer, settings, orvane::DownloadNotifications{});
  if (!package.ok()) {
    std::fprintf(stderr, "%s\n", package.error().to_string().c_str());
    return 1;
  }
  std::printf("%zu\n", package->size());
  return 0;
}
