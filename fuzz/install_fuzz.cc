// SPDX-License-Identifier: MIT
// Arbitrary bytes to the in-place installer in a scratch directory. After
// every run the program file must be either the previous one, unchanged, or
// the complete new one, and nothing may be left or written anywhere else in
// the scratch tree. Violations abort.
#include <archive.h>
#include <archive_entry.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <system_error>

#include "update/install/install.h"

namespace {

namespace fs = std::filesystem;

// The previous program's text and mode, written fresh before every run so that a failed install
// can be told from a partial one.
constexpr mode_t kOldMode = 0751;
const std::string kOld = "#!/bin/sh\necho previous program\n";

fs::path g_root;

void fail(const char* what) {
  std::fprintf(stderr, "install_fuzz: %s\n", what);
  std::abort();
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Trailing slashes are dropped, then the last path component needs a non-empty stem and exactly
// "AppImage" after its last dot: "dir/Orvane.AppImage/" passes, ".AppImage" and "a.appimage" do
// not.
bool has_appimage_extension(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string_view name = path.substr(path.rfind('/') == std::string_view::npos
                                          ? 0
                                          : path.rfind('/') + 1);
  std::size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot > 0 && name.substr(dot + 1) == "AppImage";
}

// What a successful extraction must have produced: the data of the first
// regular "*.AppImage" entry, read here independently. Nullopt when there is
// none or its data cannot be read whole.
std::optional<std::string> expected_from_archive(std::span<const unsigned char> bytes) {
  archive* a = archive_read_new();
  archive_read_support_filter_gzip(a);
  archive_read_support_format_tar(a);
  std::optional<std::string> found;
  if (archive_read_open_memory(a, bytes.data(), bytes.size()) == ARCHIVE_OK) {
    for (;;) {
      archive_entry* entry = nullptr;
      int status = archive_read_next_header(a, &entry);
      // Only gzip and tar are enabled, so other formats end here with no entry found.
      if (status == ARCHIVE_EOF || status == ARCHIVE_FATAL) break;
      if (status == ARCHIVE_RETRY || entry == nullptr) continue;
      const char* path = archive_entry_pathname(entry);
      if (path == nullptr || !has_appimage_extension(path)) continue;
      if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) != nullptr) {
        continue;
      }
      std::string data;
      char buffer[8192];
      la_ssize_t got;
      while ((got = archive_read_data(a, buffer, sizeof buffer)) > 0) {
        data.append(buffer, static_cast<std::size_t>(got));
      }
      // A negative read is an error and leaves found empty; the loop stops at the first matching
      // entry even then, so later entries are never considered.
      if (got == 0) found = std::move(data);
      break;
    }
  }
  archive_read_free(a);
  return found;
}

// Every path under the scratch root, relative to it.
std::set<std::string> scratch_tree() {
  std::set<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(g_root)) {
    paths.insert(fs::relative(entry.path(), g_root).string());
  }
  return paths;
}

void remove_scratch() {
  std::error_code ignored;
  // Runs at exit; errors are ignored because nothing can act on them then.
  fs::remove_all(g_root, ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A memory file system keeps the flush after each write cheap.
  std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string pattern = base + "/orvane-install-fuzz-XXXXXX";
  // mkdtemp overwrites the XXXXXX in the buffer, which is why the root is taken from pattern after
  // the call.
  if (mkdtemp(pattern.data()) == nullptr) fail("mkdtemp");
  g_root = pattern;
  // The installer gets its own temp and cache directories here, so that anything it leaves behind
  // shows up in the tree check.
  for (const char* dir : {"tmp", "cache", "app"}) fs::create_directories(g_root / dir);
  std::atexit(remove_scratch);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const unsigned char> package(data, size);
  orvane::InstallEnvironment env;
  env.temp_dir = g_root / "tmp";
  env.cache_dir = g_root / "cache";
  env.installed_path = g_root / "app" / "Orvane.AppImage";

  {
    std::error_code ignored;
    // Removing first means writing the old file does not depend on the mode or kind of file the
    // last run left.
    fs::remove(env.installed_path, ignored);
    std::ofstream out(env.installed_path, std::ios::binary);
    out << kOld;
  }
  // Set after the stream is closed, so the mode is exactly kOldMode whatever the umask.
  chmod(env.installed_path.c_str(), kOldMode);

  auto result = orvane::install_update(package, orvane::PackageKind::AppImage, env);

  struct stat info {};
  // lstat, not stat, so a symlink at the program path counts as a failure.
  if (lstat(env.installed_path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    fail("no regular program file after the install");
  }
  const std::string now = read_file(env.installed_path);
  // The gzip magic bytes with the deflate method: such a package must be extracted, and any other
  // package is written as it is.
  const bool gzip = size >= 3 && data[0] == 0x1F && data[1] == 0x8B && data[2] == 0x08;
  if (result.ok()) {
    if (gzip) {
      auto expected = expected_from_archive(package);
      if (!expected || now != *expected) fail("extracted file is not the archive's entry, whole");
      // The setuid, setgid and sticky bits must never reach the installed file.
      if ((info.st_mode & 07000) != 0) fail("special mode bits kept from the archive");
    } else {
      if (now != std::string(reinterpret_cast<const char*>(data), size)) {
        fail("rewritten file is not the package, whole");
      }
      if ((info.st_mode & 07777) != kOldMode) fail("rewritten file lost the previous mode");
    }
  } else {
    // On failure both the text and the mode must be exactly as they were written before the run.
    if (now != kOld || (info.st_mode & 07777) != kOldMode) {
      fail("previous file not back after a failure");
    }
  }

  // Only the three directories and the program file may exist, so a staging file left in tmp or
  // cache fails the run.
  static const std::set<std::string> kExpected = {"tmp", "cache", "app",
                                                  "app/Orvane.AppImage"};
  if (scratch_tree() != kExpected) fail("something was left or written outside the program file");
  return 0;
}
