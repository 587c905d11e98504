// SPDX-License-Identifier: MIT
// The Version field of a Debian package's control file, found the way dpkg
// finds it: in the control.tar member that follows "debian-binary".
#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "update/install/package_version.h"

namespace orvane {
namespace {

using ArchivePtr = std::unique_ptr<archive, decltype(&archive_read_free)>;

// dpkg-deb writes a control member of a few KiB; these bounds are far above
// any real one and keep a hostile member from costing memory or time.
constexpr la_int64_t kMaxControlMember = 16 << 20;
// Bounds the data of each entry that is skipped on the way to "control" in the control archive (16
// MiB).
constexpr la_int64_t kMaxControlEntry = 16 << 20;
// Bounds the control file itself (1 MiB); it is read whole into memory.
constexpr la_int64_t kMaxControlFile = 1 << 20;
// Index 0 is "debian-binary" and the loop runs while index <= 16. That allows 17 headers:
// "debian-binary" plus up to 16 more, counting skipped "_" members.
constexpr int kMaxMembersBeforeControl = 16;
constexpr int kMaxControlEntries = 256;

// archive_error_string may return null when no error text is set, so a fixed word stands in.
std::string archive_reason(archive* a, std::string_view what) {
  const char* text = archive_error_string(a);
  return std::string(what) + ": " + (text != nullptr ? text : "unreadable");
}

// Reads the whole data of the current entry, whose size is known and at
// most `limit`.
Result<std::string, std::string> read_entry(archive* a, archive_entry* entry, la_int64_t limit,
                                            std::string_view what) {
  // An entry without a recorded size is refused rather than read without bound. The buffer is
  // sized exactly and filled by the loop below.
  if (!archive_entry_size_is_set(entry) || archive_entry_size(entry) > limit) {
    return failure(std::string(what) + " is larger than " + std::to_string(limit) + " bytes");
  }
  std::string data(static_cast<std::size_t>(archive_entry_size(entry)), '\0');
  std::size_t filled = 0;
  while (filled < data.size()) {
    la_ssize_t got = archive_read_data(a, data.data() + filled, data.size() - filled);
    if (got < 0) return failure(archive_reason(a, what));
    // A zero read before the buffer is full means the entry is shorter than its header says.
    if (got == 0) return failure(std::string(what) + " ends early");
    filled += static_cast<std::size_t>(got);
  }
  return data;
}

bool is_control_member(std::string_view name) {
  return name == "control.tar" || name == "control.tar.gz" || name == "control.tar.xz" ||
         name == "control.tar.zst";
}

// The member after "debian-binary" (members named "_..." may stand between).
Result<std::string, std::string> control_member(std::span<const unsigned char> bytes) {
  // The unique_ptr frees the reader on every return path, including the early failures.
  ArchivePtr reader(archive_read_new(), archive_read_free);
  archive* a = reader.get();
  if (a == nullptr || archive_read_support_format_ar(a) != ARCHIVE_OK) {
    return failure(std::string("no ar reader"));
  }
  if (archive_read_open_memory(a, bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return failure(archive_reason(a, "not an ar archive"));
  }
  for (int index = 0; index <= kMaxMembersBeforeControl; ++index) {
    archive_entry* entry = nullptr;
    int status = archive_read_next_header(a, &entry);
    if (status == ARCHIVE_EOF) break;
    // ARCHIVE_WARN still yields a usable header, so only worse statuses stop the scan.
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
      return failure(archive_reason(a, "ar member header"));
    }
    const char* path = archive_entry_pathname(entry);
    std::string_view name = path != nullptr ? path : "";
    if (index == 0) {
      if (name != "debian-binary") return failure(std::string("first member is not debian-binary"));
      continue;
    }
    // Members named "_..." are passed over, but they still count toward the member limit.
    if (!name.empty() && name.front() == '_') continue;
    if (!is_control_member(name)) {
      return failure("member \"" + std::string(name) + "\" stands where control.tar belongs");
    }
    // The first member after "debian-binary" that is not "_..." decides the result: either it is
    // the control archive or the package is refused.
    return read_entry(a, entry, kMaxControlMember, "control member");
  }
  return failure(std::string("no control member"));
}

// The "control" file of the control archive.
Result<std::string, std::string> control_file(const std::string& member) {
  ArchivePtr reader(archive_read_new(), archive_read_free);
  archive* a = reader.get();
  // Plain tar plus the gzip, xz and zstd filters cover the four member names that
  // is_control_member accepts.
  if (a == nullptr || archive_read_support_format_tar(a) != ARCHIVE_OK ||
      archive_read_support_filter_gzip(a) != ARCHIVE_OK ||
      archive_read_support_filter_xz(a) != ARCHIVE_OK ||
      archive_read_support_filter_zstd(a) != ARCHIVE_OK) {
    return failure(std::string("no control archive reader"));
  }
  if (archive_read_open_memory(a, member.data(), member.size()) != ARCHIVE_OK) {
    return failure(archive_reason(a, "control member"));
  }
  for (int index = 0; index < kMaxControlEntries; ++index) {
    archive_entry* entry = nullptr;
    int status = archive_read_next_header(a, &entry);
    if (status == ARCHIVE_EOF) return failure(std::string("no control file"));
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
      return failure(archive_reason(a, "control archive"));
    }
    const char* path = archive_entry_pathname(entry);
    std::string_view name = path != nullptr ? path : "";
    // Only a regular file counts, so a directory or link named "control" is passed over like any
    // other entry.
    if ((name == "./control" || name == "control") && archive_entry_filetype(entry) == AE_IFREG) {
      return read_entry(a, entry, kMaxControlFile, "control file");
    }
    // The next header skips this entry's data: bound what that decompresses.
    if (archive_entry_size(entry) > kMaxControlEntry) {
      return failure(std::string("control archive entry is too large"));
    }
  }
  // Reached after 256 headers without a regular "control" file.
  return failure(std::string("too many entries before the control file"));
}

// "\r" counts as blank, so an empty line ending in CRLF still separates paragraphs.
bool is_blank(std::string_view line) {
  return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Lowers only ASCII letters, independent of locale.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The Version field of the control file's one paragraph. Field names are
// case-insensitive; a value runs to the end of its line, continuation lines
// start with a blank.
Result<std::string, std::string> version_field(std::string_view control) {
  std::optional<std::string> version;
  bool in_paragraph = false;
  bool in_version = false;
  while (!control.empty()) {
    std::size_t end = control.find('\n');
    std::string_view line = control.substr(0, end);
    // A final line without "\n" consumes the rest of the text, which ends the loop.
    control.remove_prefix(end == std::string_view::npos ? control.size() : end + 1);
    if (is_blank(line)) {
      // Leading blank lines are skipped. The first blank line after content ends the paragraph,
      // and any later paragraph is ignored.
      if (in_paragraph) break;
      continue;
    }
    in_paragraph = true;
    // A continuation line. Right after Version it is refused; after any other field it is skipped.
    if (line.front() == ' ' || line.front() == '\t') {
      if (in_version) return failure(std::string("the Version field spans lines"));
      continue;
    }
    // Any new field line ends the Version field, so later continuation lines belong to that other
    // field.
    in_version = false;
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (!equals_ignoring_case(line.substr(0, colon), "Version")) continue;
    // A second Version field is refused rather than letting either one win.
    if (version) return failure(std::string("two Version fields"));
    std::string_view value = line.substr(colon + 1);
    std::size_t first = value.find_first_not_of(" \t");
    // Trims surrounding blanks and a trailing "\r": "Version:  1.2.3 \r" yields "1.2.3". last is
    // valid whenever first is.
    std::size_t last = value.find_last_not_of(" \t\r");
    if (first == std::string_view::npos) return failure(std::string("empty Version field"));
    version = std::string(value.substr(first, last - first + 1));
    in_version = true;
  }
  if (!version) return failure(std::string("no Version field"));
  return *std::move(version);
}

}  // namespace

// Chains the ar member, its control archive and the Version field. Each step's failure is returned
// unchanged, with its own reason.
Result<std::string, std::string> read_deb_version(std::span<const unsigned char> bytes) {
  auto member = control_member(bytes);
  if (!member) return member;
  auto control = control_file(*member);
  if (!control) return control;
  return version_field(*control);
}

}  // namespace orvane
