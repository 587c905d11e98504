// SPDX-License-Identifier: MIT
#include "update/net/trust_store.h"

#include <sys/stat.h>

#include <cstdlib>
#include <iterator>
#include <span>
#include <vector>

#include <curl/curl.h>

namespace orvane {
namespace {

// Finds the certificate bundle file and the hashed-certificate directory that the update client
// trusts. current_trust_store_sources reads SSL_CERT_FILE, SSL_CERT_DIR and libcurl's compiled-in
// defaults. choose_trust_store puts each kind's candidates in order and takes the first one the
// probe says exists. system_trust_store runs that choice against stat and, when nothing is found,
// builds an error naming every place it looked. The probe is passed in, so the choice can be
// tested without the real file system.
std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

// The first of `candidates` that `exists`, "" when none does. An empty
// candidate (an unset variable, a default libcurl lacks) is skipped.
template <typename Candidates>
std::string first_existing(const Candidates& candidates,
                           const std::function<bool(const std::string&)>& exists) {
  // Each candidate is copied into a std::string, so both strings and string_views work. The empty
  // check comes first, so an unset source never reaches the probe.
  for (const auto& candidate : candidates) {
    std::string path(candidate);
    if (!path.empty() && exists(path)) return path;
  }
  return std::string();
}

bool has_mode(const std::string& path, mode_t type) {
  struct stat info;
  // stat follows symbolic links, so a link to a bundle counts as a file. A failed stat (a missing
  // path, no permission) counts as absent. Only the type bits are compared, so a directory at a
  // bundle path fails the S_IFREG test.
  return ::stat(path.c_str(), &info) == 0 && (info.st_mode & S_IFMT) == type;
}

// Puts ", " only between items: first "a" with rest {"b", "c"} gives "a, b, c". Keeping the first
// apart is what avoids a leading separator.
std::string joined(std::string_view first, const auto& rest) {
  std::string text(first);
  for (std::string_view item : rest) text.append(", ").append(item);
  return text;
}

}  // namespace

std::optional<TrustStore> choose_trust_store(const TrustStoreSources& sources,
                                             const PathProbe& probe) {
  // Never the empty choice while something exists: a libcurl default that is
  // missing on this system (a Debian default on Fedora) gives way to the
  // files the system does have, instead of leaving nothing trusted.
  std::vector<std::string> files = {sources.env_file, sources.curl_file};
  files.insert(files.end(), std::begin(kKnownCaBundles), std::end(kKnownCaBundles));
  std::vector<std::string> directories = {sources.env_dir, sources.curl_dir};
  directories.insert(directories.end(), std::begin(kKnownCaDirectories),
                     std::end(kKnownCaDirectories));
  // The file and the directory are chosen independently. For example, with SSL_CERT_FILE unset,
  // libcurl's file missing, /etc/pki/tls/certs/ca-bundle.crt present and SSL_CERT_DIR naming an
  // existing directory, the result is that bundle plus the variable's directory.
  TrustStore store{first_existing(files, probe.is_file),
                   first_existing(directories, probe.is_directory)};
  if (store.file.empty() && store.directory.empty()) return std::nullopt;
  return store;
}

TrustStoreSources current_trust_store_sources() {
  TrustStoreSources sources;
  sources.env_file = environment("SSL_CERT_FILE");
  sources.env_dir = environment("SSL_CERT_DIR");
  // The version struct carries cainfo and capath only from CURLVERSION_SEVENTH on, so age is
  // checked before they are read. A null field leaves the source as "".
  if (const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW)) {
    if (info->age >= CURLVERSION_SEVENTH && info->cainfo != nullptr) {
      sources.curl_file = info->cainfo;
    }
    if (info->age >= CURLVERSION_SEVENTH && info->capath != nullptr) {
      sources.curl_dir = info->capath;
    }
  }
  return sources;
}

PathProbe real_path_probe() {
  return PathProbe{[](const std::string& path) { return has_mode(path, S_IFREG); },
                   [](const std::string& path) { return has_mode(path, S_IFDIR); }};
}

Result<TrustStore, std::string> system_trust_store() {
  const TrustStoreSources sources = current_trust_store_sources();
  if (std::optional<TrustStore> store = choose_trust_store(sources, real_path_probe())) {
    return *store;
  }
  // An empty source is shown as "unset", so the message never has a blank entry.
  auto or_none = [](const std::string& value) { return value.empty() ? "unset" : value; };
  return failure("no trusted certificate authorities found (SSL_CERT_FILE: " +
                 or_none(sources.env_file) + ", SSL_CERT_DIR: " + or_none(sources.env_dir) +
                 ", libcurl's default: " + or_none(sources.curl_file) + " and " +
                 or_none(sources.curl_dir) + ", the usual places: " +
                 joined(kKnownCaBundles[0], std::span(kKnownCaBundles).subspan(1)) + ", " +
                 joined(kKnownCaDirectories[0], std::span(kKnownCaDirectories).subspan(1)) +
                 ")");
}

}  // namespace orvane
