// SPDX-License-Identifier: MIT
#include "update/update_error.h"

namespace orvane {

// Maps each kind to its enumerator's spelling; the switch lists every enumerator and has no
// default.
std::string_view kind_name(UpdateErrorKind kind) {
  switch (kind) {
    case UpdateErrorKind::NoEndpoints: return "NoEndpoints";
    case UpdateErrorKind::InsecureEndpoint: return "InsecureEndpoint";
    case UpdateErrorKind::InvalidAddress: return "InvalidAddress";
    case UpdateErrorKind::HttpFailure: return "HttpFailure";
    case UpdateErrorKind::NoManifest: return "NoManifest";
    case UpdateErrorKind::InvalidManifest: return "InvalidManifest";
    case UpdateErrorKind::NoPackageForTarget: return "NoPackageForTarget";
    case UpdateErrorKind::DownloadStatus: return "DownloadStatus";
    case UpdateErrorKind::InvalidBase64: return "InvalidBase64";
    case UpdateErrorKind::UnreadableSignatureText: return "UnreadableSignatureText";
    case UpdateErrorKind::MalformedSignatureData: return "MalformedSignatureData";
    case UpdateErrorKind::UnsupportedSignatureAlgorithm: return "UnsupportedSignatureAlgorithm";
    case UpdateErrorKind::KeyMismatch: return "KeyMismatch";
    case UpdateErrorKind::BadSignature: return "BadSignature";
    case UpdateErrorKind::InvalidPackage: return "InvalidPackage";
    case UpdateErrorKind::NoStagingLocation: return "NoStagingLocation";
    case UpdateErrorKind::PackageInstallFailed: return "PackageInstallFailed";
    case UpdateErrorKind::NoSameDeviceLocation: return "NoSameDeviceLocation";
    case UpdateErrorKind::NoAppImageInArchive: return "NoAppImageInArchive";
    case UpdateErrorKind::IoFailure: return "IoFailure";
    case UpdateErrorKind::PackageVersionMismatch: return "PackageVersionMismatch";
  }
  // Reached only by an UpdateErrorKind value that matches no enumerator, such as one cast from an
  // out-of-range integer.
  return "Unknown";
}

// Prefixes the message with the kind's name: BadSignature with "The signature verification failed"
// gives "BadSignature: The signature verification failed".
std::string UpdateError::to_string() const {
  std::string out(kind_name(kind));
  out.append(": ").append(message);
  return out;
}

}  // namespace orvane
