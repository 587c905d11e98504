// SPDX-License-Identifier: MIT
#include "update/net/trust_store.h"

#include <set>

#include <gtest/gtest.h>

namespace orvane {
namespace {

// The candidate locations the rows draw on. A path counts as present only when a row lists it in
// its files or directories set, because the probe built below answers from those sets and never
// reads the disk.
const std::string kDebianFile = "/etc/ssl/certs/ca-certificates.crt";
const std::string kDebianDir = "/etc/ssl/certs";
const std::string kFedoraFile = "/etc/pki/tls/certs/ca-bundle.crt";
const std::string kFedoraExtracted = "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem";
const std::string kFedoraDir = "/etc/pki/tls/certs";
const std::string kSuseFile = "/etc/ssl/ca-bundle.pem";
const std::string kCertPem = "/etc/ssl/cert.pem";

// Each row: the variables, libcurl's compiled-in default, what exists on the
// system, and the store chosen (nullopt: nothing to trust, fail closed).
TEST(TrustStoreTest, ChoosesVariablesThenLibcurlDefaultThenTheFamiliesFiles) {
  // sources is passed to choose_trust_store unchanged, files and directories are the only paths
  // the fake probe reports as existing, and store is the expected answer, compared field by field.
  struct Case {
    const char* name;
    TrustStoreSources sources;
    std::set<std::string> files;
    std::set<std::string> directories;
    std::optional<TrustStore> store;
  };
  // As the rows use it, TrustStoreSources holds SSL_CERT_FILE, SSL_CERT_DIR, then libcurl's
  // default file and directory. fedora_curl has no default directory, yet its rows expect
  // kFedoraDir, so the chooser also finds directories by probing.
  const TrustStoreSources debian_curl{"", "", kDebianFile, kDebianDir};
  const TrustStoreSources fedora_curl{"", "", kFedoraFile, ""};
  const std::set<std::string> debian_files{kDebianFile};
  const std::set<std::string> debian_dirs{kDebianDir};
  const Case kCases[] = {
      {"Debian", debian_curl, debian_files, debian_dirs, TrustStore{kDebianFile, kDebianDir}},
      {"Fedora: bundle file only", fedora_curl, {kFedoraFile, kFedoraExtracted}, {kFedoraDir},
       TrustStore{kFedoraFile, kFedoraDir}},
      // A libcurl built elsewhere (an AppImage's) points at Debian's files.
      {"Fedora, Debian's libcurl default", debian_curl, {kFedoraFile}, {kFedoraDir},
       TrustStore{kFedoraFile, kFedoraDir}},
      {"RHEL, extracted bundle only", debian_curl, {kFedoraExtracted}, {},
       TrustStore{kFedoraExtracted, ""}},
      {"openSUSE", {"", "", "", kDebianDir}, {kSuseFile}, debian_dirs,
       TrustStore{kSuseFile, kDebianDir}},
      {"Arch", {"", "", kDebianFile, ""}, debian_files, debian_dirs,
       TrustStore{kDebianFile, kDebianDir}},
      {"cert.pem only", debian_curl, {kCertPem}, {}, TrustStore{kCertPem, ""}},
      {"directory only", fedora_curl, {}, debian_dirs, TrustStore{"", kDebianDir}},
      {"SSL_CERT_FILE present", {"/opt/ca.pem", "", kDebianFile, kDebianDir},
       {"/opt/ca.pem", kDebianFile}, debian_dirs, TrustStore{"/opt/ca.pem", kDebianDir}},
      {"SSL_CERT_FILE missing", {"/opt/ca.pem", "", kFedoraFile, ""}, {kFedoraFile},
       {kFedoraDir}, TrustStore{kFedoraFile, kFedoraDir}},
      {"SSL_CERT_FILE names a directory", {"/opt", "", kDebianFile, kDebianDir}, debian_files,
       {"/opt", kDebianDir}, TrustStore{kDebianFile, kDebianDir}},
      {"SSL_CERT_DIR present", {"", "/opt/certs", kDebianFile, kDebianDir}, debian_files,
       {"/opt/certs", kDebianDir}, TrustStore{kDebianFile, "/opt/certs"}},
      {"SSL_CERT_DIR missing", {"", "/opt/certs", kDebianFile, kDebianDir}, debian_files,
       debian_dirs, TrustStore{kDebianFile, kDebianDir}},
      {"both variables, nothing of the system", {"/opt/ca.pem", "/opt/certs", "", ""},
       {"/opt/ca.pem"}, {"/opt/certs"}, TrustStore{"/opt/ca.pem", "/opt/certs"}},
      {"empty store", debian_curl, {}, {}, std::nullopt},
      {"empty store, variables name missing paths", {"/opt/ca.pem", "/opt/certs", "", ""}, {},
       {}, std::nullopt},
  };
  for (const Case& c : kCases) {
    // The first predicate answers for files and the second for directories. A path listed only as
    // a directory is not a file, which is why the row whose SSL_CERT_FILE is /opt falls back to
    // the Debian bundle.
    PathProbe probe{[&c](const std::string& path) { return c.files.contains(path); },
                    [&c](const std::string& path) { return c.directories.contains(path); }};
    const std::optional<TrustStore> store = choose_trust_store(c.sources, probe);
    // When one side is nullopt the fields are not compared. The row name in the message tells
    // which case failed, and ASSERT ends the test at that row.
    ASSERT_EQ(store.has_value(), c.store.has_value()) << c.name;
    if (store.has_value()) {
      // An empty field means that half of the store is unused, as in the "cert.pem only" and
      // "directory only" rows.
      EXPECT_EQ(store->file, c.store->file) << c.name;
      EXPECT_EQ(store->directory, c.store->directory) << c.name;
    }
  }
}

}  // namespace
}  // namespace orvane
