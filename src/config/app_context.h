// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "config/build_settings.h"
#include "config/permissions.h"
#include "update/check/version.h"
#include "update/updater_settings.h"

namespace orvane {

// A raw RGBA image, rows top to bottom, 8 bits per channel.
struct RgbaImage {
  unsigned width = 0;
  unsigned height = 0;
  std::span<const unsigned char> pixels;
};

struct PackageInfo {
  std::string_view product_name;
  std::string_view version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

// The compiled-in configuration: identity, version, icon, page asset,
// updater settings and page permissions. Read-only once created, so any
// thread may read it.
class AppContext {
 public:
  // Builds the context from this build's compiled settings. Fails with a
  // description when the compiled version is not a semantic version.
  static Result<AppContext, std::string> create();
  // Same, from explicit settings (tests and build variants).
  static Result<AppContext, std::string> from_settings(BuildSettings settings);

  std::string_view product_name() const;
  std::string_view identifier() const;
  const Version& version() const { return version_; }
  const std::string& version_text() const { return settings_.version; }
  PackageInfo package_info() const;
  const std::string& home_url() const { return settings_.home_url; }
  bool log_to_stderr() const { return settings_.log_to_stderr; }

  // The 32x32 default window icon; always present.
  RgbaImage default_window_icon() const;

  const UpdaterSettings& updater_settings() const { return updater_; }

  // Decompressed bytes of a compiled-in page ("/index.html"), or nothing.
  std::optional<std::string> lookup_asset(std::string_view path) const;

  // Whether a page may invoke `command` (see permissions.h).
  PermissionDecision check_permission(std::string_view command, std::string_view window_label,
                                      PageOrigin origin) const;

 private:
  AppContext(BuildSettings settings, Version version);

  BuildSettings settings_;
  Version version_;
  UpdaterSettings updater_;
};

}  // namespace orvane
