// SPDX-License-Identifier: MIT
// The whole update road as the user waits for it, from the first request of
// the download to the package being ready for root or swapped in place:
//   road_bench deb URL SIGNATURE_BASE64 PUBLIC_KEY_BASE64
//   road_bench appimage URL SIGNATURE_BASE64 PUBLIC_KEY_BASE64 INSTALLED_FILE
// deb: download_update, then install_update for a Debian package given as
// the download's sealed memory file; the "pkexec" on PATH stands for root,
// so the road ends where the package is handed over. appimage: download_update, then the in-place replacement of
// INSTALLED_FILE (staging beside it). The server's certificate authority
// comes from SSL_CERT_FILE. Prints "memory_peak_kib N" (resident memory with
// memory files counted whole, see memory_sampler.h); exits 1 on failure.
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "memory_sampler.h"
#include "update/check/manifest.h"
#include "update/install/install.h"
#include "update/net/download.h"
#include "update/updater_settings.h"
#include "url/url.h"

int main(int argc, char** argv) {
  const bool deb = argc == 5 && std::strcmp(argv[1], "deb") == 0;
  const bool appimage = argc == 6 && std::strcmp(argv[1], "appimage") == 0;
  if (!deb && !appimage) {
    std::fprintf(stderr,
                 "usage: %s deb URL SIGNATURE PUBLIC_KEY\n"
                 "       %s appimage URL SIGNATURE PUBLIC_KEY INSTALLED_FILE\n",
                 argv[0], argv[0]);
    return 2;
  }
  auto url = orvane::parse_url(argv[2]);
  if (!url.ok()) {
    std::fprintf(stderr, "%s: %s\n", argv[2], url.error().c_str());
    return 2;
  }
  orvane::bench::MemorySampler memory;
  orvane::UpdateOffer offer;
  offer.installed_version = "0.1.0";
  offer.offered_version = "0.2.0";
  offer.target = "linux";
  offer.package_url = *url;
  offer.signature = argv[3];
  orvane::UpdaterSettings settings;
  settings.public_key = argv[4];

  auto package = orvane::download_update(offer, settings, orvane::DownloadNotifications{});
  if (!package.ok()) {
    std::fprintf(stderr, "%s\n", package.error().to_string().c_str());
    return 1;
  }
  orvane::InstallEnvironment env;
  if (appimage) {
    env.installed_path = std::filesystem::absolute(argv[5]);
    env.temp_dir = env.installed_path.parent_path();
  }
  // As the program does: a package in a sealed memory file goes to root as
  // that file, without a copy.
  const orvane::PackageKind kind = deb ? orvane::PackageKind::Deb : orvane::PackageKind::AppImage;
  auto installed =
      package->backing() == orvane::PackageBacking::MemoryFile
          ? orvane::install_update(orvane::SealedPackage{package->fd(), package->bytes()}, kind,
                                   env)
          : orvane::install_update(package->bytes(), kind, env);
  if (!installed.ok()) {
    std::fprintf(stderr, "%s\n", installed.error().to_string().c_str());
    return 1;
  }
  std::printf("memory_peak_kib %llu\n", static_cast<unsigned long long>(memory.stop()));
  return 0;
}
