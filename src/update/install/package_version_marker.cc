// SPDX-License-Identifier: MIT
// The version marker of a program file, in a plain program or in the first
// "*.AppImage" entry of a gzip'd tar, the entry an in-place update installs.
// The archive is streamed from memory; only a marker's worth of bytes is kept
// between blocks.
#include <archive.h>
#include <archive_entry.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "update/install/package_version.h"

namespace orvane {
namespace {

using ArchivePtr = std::unique_ptr<archive, decltype(&archive_read_free)>;

// How much of an archived program is searched; the marker sits in the
// program's read-only data, far before this.
constexpr std::uint64_t kMaxScannedBytes = std::uint64_t{4} << 30;

bool is_version_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
         c == '+' || c == '-';
}

// The outcome of searching a window of bytes.
struct Scan {
  std::optional<std::string> version;  // a whole marker was found
  std::size_t keep_from = 0;           // bytes from here may start a marker
};

// A marker is the prefix, 1 to kMaxMarkerVersionSize version characters and
// a NUL. The reader's own copy of the prefix (followed by its NUL, with no
// version) is no marker, so the first whole marker is the build's. With
// `last`, a marker cut off by the window's end is none.
Scan scan(std::string_view window, bool last) {
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = window.find(kVersionMarkerPrefix, from);
    if (at == std::string_view::npos) break;
    const std::string_view rest = window.substr(at + kVersionMarkerPrefix.size());
    std::size_t length = 0;
    while (length < rest.size() && length <= kMaxMarkerVersionSize &&
           is_version_char(rest[length])) {
      ++length;
    }
    if (length == rest.size() && !last) return Scan{std::nullopt, at};
    if (length < rest.size() && rest[length] == '\0' && length >= 1 &&
        length <= kMaxMarkerVersionSize) {
      return Scan{std::string(rest.substr(0, length)), 0};
    }
    from = at + 1;
  }
  const std::size_t tail = kVersionMarkerPrefix.size() - 1;
  return Scan{std::nullopt, window.size() > tail ? window.size() - tail : 0};
}

bool has_appimage_extension(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot > 0 && name.substr(dot + 1) == "AppImage";
}

// Streams the current entry's data through scan().
Result<std::string, std::string> scan_entry(archive* a) {
  std::string window;
  std::uint64_t expected_offset = 0;
  std::uint64_t scanned = 0;
  for (;;) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    const int status = archive_read_data_block(a, &block, &size, &offset);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
      const char* text = archive_error_string(a);
      return failure(std::string("the archived program cannot be read: ") +
                     (text != nullptr ? text : "archive read error"));
    }
    // A hole reads as zeros: one NUL ends whatever marker ran up to it.
    if (offset >= 0 && static_cast<std::uint64_t>(offset) > expected_offset) window.push_back('\0');
    if (offset >= 0) expected_offset = static_cast<std::uint64_t>(offset) + size;
    window.append(static_cast<const char*>(block), size);
    Scan found = scan(window, false);
    if (found.version) return *std::move(found.version);
    window.erase(0, found.keep_from);
    scanned += size;
    if (scanned > kMaxScannedBytes) {
      return failure(std::string("no version marker in the archived program's first ") +
                     std::to_string(kMaxScannedBytes >> 30) + " GiB");
    }
  }
  Scan found = scan(window, true);
  if (found.version) return *std::move(found.version);
  return failure(std::string("the archived program has no version marker"));
}

}  // namespace

Result<std::string, std::string> read_program_version(std::span<const unsigned char> bytes) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  Scan found = scan(text, true);
  if (found.version) return *std::move(found.version);
  return failure(std::string("the program has no version marker"));
}

Result<std::variant<std::monostate, std::string>, std::string> read_archived_program_version(
    std::span<const unsigned char> bytes) {
  using Found = std::variant<std::monostate, std::string>;
  ArchivePtr reader(archive_read_new(), archive_read_free);
  archive* a = reader.get();
  if (a == nullptr || archive_read_support_filter_gzip(a) != ARCHIVE_OK ||
      archive_read_support_format_tar(a) != ARCHIVE_OK) {
    return failure(std::string("no archive reader"));
  }
  if (archive_read_open_memory(a, bytes.data(), bytes.size()) != ARCHIVE_OK) return Found{};
  // The same choice as the installer's: the first regular "*.AppImage"
  // entry; unreadable headers and other entries are passed over.
  for (;;) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(a, &entry);
    if (status == ARCHIVE_EOF || status == ARCHIVE_FATAL) return Found{};
    if (status == ARCHIVE_RETRY || entry == nullptr) continue;
    const char* path = archive_entry_pathname(entry);
    if (path == nullptr || !has_appimage_extension(path)) continue;
    if (archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) != nullptr) {
      continue;
    }
    auto version = scan_entry(a);
    if (!version) return failure(std::move(version).error());
    return Found{std::move(version).value()};
  }
}

}  // namespace orvane
