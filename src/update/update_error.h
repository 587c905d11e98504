// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace orvane {

// Every way the self-update road can fail, grouped by phase.
enum class UpdateErrorKind {
  // Settings and endpoint check.
  NoEndpoints,
  InsecureEndpoint,
  InvalidAddress,
  HttpFailure,
  NoManifest,
  // Manifest.
  InvalidManifest,
  NoPackageForTarget,
  // Download.
  DownloadStatus,
  // Signature.
  InvalidBase64,
  UnreadableSignatureText,
  MalformedSignatureData,
  UnsupportedSignatureAlgorithm,
  KeyMismatch,
  BadSignature,
  // Installation.
  InvalidPackage,
  NoStagingLocation,
  PackageInstallFailed,
  NoSameDeviceLocation,
  NoAppImageInArchive,
  IoFailure,
  // The verified package's own version is not the offered one, or not newer.
  PackageVersionMismatch,
};

std::string_view kind_name(UpdateErrorKind kind);

// The self-update error value: a kind plus the text that callers log.
struct UpdateError {
  UpdateErrorKind kind = UpdateErrorKind::IoFailure;
  std::string message;

  static UpdateError make(UpdateErrorKind kind, std::string message) {
    return UpdateError{kind, std::move(message)};
  }
  // "Kind: message", for tests and diagnostics.
  std::string to_string() const;
};

template <typename T>
using UpdateResult = Result<T, UpdateError>;

}  // namespace orvane
