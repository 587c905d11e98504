// SPDX-License-Identifier: MIT
// Which certificate authorities the update client trusts: the system's own
// store, found the same way on every distribution family.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace orvane {

// Bundle files of the distribution families, in the order they are tried:
// Debian, Ubuntu and Arch; Fedora and RHEL (two spellings); openSUSE; the
// BSD-style name some others use.
inline constexpr std::string_view kKnownCaBundles[] = {
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
    "/etc/ssl/ca-bundle.pem",
    "/etc/ssl/cert.pem",
};
// Directories of hashed certificates, in the order they are tried.
inline constexpr std::string_view kKnownCaDirectories[] = {
    "/etc/ssl/certs",
    "/etc/pki/tls/certs",
};

// What the choice is made from. "" means unset (a variable) or none (a
// libcurl built without that default).
struct TrustStoreSources {
  std::string env_file;   // SSL_CERT_FILE
  std::string env_dir;    // SSL_CERT_DIR
  std::string curl_file;  // libcurl's compiled-in bundle file
  std::string curl_dir;   // libcurl's compiled-in directory
};

// How the file system answers; the real one stats the paths.
struct PathProbe {
  std::function<bool(const std::string&)> is_file;
  std::function<bool(const std::string&)> is_directory;
};

// The trusted store; an empty member is not used.
struct TrustStore {
  std::string file;
  std::string directory;
  bool operator==(const TrustStore&) const = default;
};

// The bundle file and the directory, each chosen on its own: the variable
// when it is set and names an existing file (directory); else libcurl's
// compiled-in default when it exists; else the first existing entry of
// kKnownCaBundles (kKnownCaDirectories). Nothing found for either: nullopt,
// since no peer could then be trusted. Pure; thread: any.
std::optional<TrustStore> choose_trust_store(const TrustStoreSources& sources,
                                             const PathProbe& probe);

// SSL_CERT_FILE, SSL_CERT_DIR and libcurl's compiled-in defaults, as they are
// now. Thread: any.
TrustStoreSources current_trust_store_sources();

// The probe over the real file system (stat, symbolic links followed).
PathProbe real_path_probe();

// choose_trust_store over the current sources and the real file system; the
// error says what was looked for. Thread: any.
Result<TrustStore, std::string> system_trust_store();

}  // namespace orvane
