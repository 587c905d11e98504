// SPDX-License-Identifier: MIT
// The version tags of an RPM package, read from the index of its main header.
// Layout: a 96-byte lead; the signature header, padded to a multiple of 8
// bytes; the main header. A header is the magic 8E AD E8 01, four reserved
// bytes, the big-endian entry count and data size, the index entries
// (tag, type, offset, count; 16 bytes each) and the data they point into.
#include <cstdint>
#include <optional>

#include "update/install/package_version.h"

namespace orvane {
namespace {

constexpr std::size_t kLeadSize = 96;
constexpr std::size_t kHeaderIntro = 16;
constexpr std::size_t kIndexEntrySize = 16;
// rpm's own limits for a header: at most 0xFFFF entries and 256 MiB of data.
constexpr std::uint32_t kMaxEntries = 0xFFFF;
constexpr std::uint32_t kMaxData = 256u << 20;
// A version or release text longer than this is no packaging of ours.
constexpr std::size_t kMaxTagText = 1024;

constexpr std::uint32_t kTagVersion = 1001;
constexpr std::uint32_t kTagRelease = 1002;
constexpr std::uint32_t kTagEpoch = 1003;
constexpr std::uint32_t kTypeString = 6;

std::uint32_t be32(std::span<const unsigned char> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) << 24 |
         static_cast<std::uint32_t>(bytes[at + 1]) << 16 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 8 | static_cast<std::uint32_t>(bytes[at + 3]);
}

struct Header {
  std::span<const unsigned char> index;
  std::span<const unsigned char> data;
  std::size_t end = 0;  // offset just past the header in the package
};

Result<Header, std::string> read_header(std::span<const unsigned char> bytes, std::size_t at,
                                        std::string_view what) {
  const std::string name(what);
  if (at > bytes.size() || bytes.size() - at < kHeaderIntro) return name + " is cut short";
  if (bytes[at] != 0x8E || bytes[at + 1] != 0xAD || bytes[at + 2] != 0xE8 ||
      bytes[at + 3] != 0x01) {
    return name + " has no header magic";
  }
  const std::uint32_t entries = be32(bytes, at + 8);
  const std::uint32_t data_size = be32(bytes, at + 12);
  if (entries == 0 || entries > kMaxEntries) return name + " has a bad entry count";
  if (data_size > kMaxData) return name + " has too much data";
  const std::size_t index_size = std::size_t{entries} * kIndexEntrySize;
  const std::size_t body = index_size + data_size;
  if (bytes.size() - at - kHeaderIntro < body) return name + " is cut short";
  Header header;
  header.index = bytes.subspan(at + kHeaderIntro, index_size);
  header.data = bytes.subspan(at + kHeaderIntro + index_size, data_size);
  header.end = at + kHeaderIntro + body;
  return header;
}

// The string a STRING entry points at: NUL-terminated inside the data.
Result<std::string, std::string> string_value(const Header& header, std::size_t entry,
                                              std::string_view tag) {
  const std::size_t at = entry * kIndexEntrySize;
  const std::uint32_t type = be32(header.index, at + 4);
  const std::uint32_t offset = be32(header.index, at + 8);
  const std::uint32_t count = be32(header.index, at + 12);
  const std::string name(tag);
  if (type != kTypeString || count != 1) return failure(name + " tag is not one string");
  if (offset >= header.data.size()) return failure(name + " tag points outside the header");
  std::span<const unsigned char> rest = header.data.subspan(offset);
  std::size_t length = 0;
  while (length < rest.size() && length <= kMaxTagText && rest[length] != 0) ++length;
  if (length == rest.size() || length > kMaxTagText) return failure(name + " tag has no end");
  return std::string(reinterpret_cast<const char*>(rest.data()), length);
}

}  // namespace

Result<RpmVersionTags, std::string> read_rpm_version(std::span<const unsigned char> bytes) {
  if (bytes.size() < kLeadSize || bytes[0] != 0xED || bytes[1] != 0xAB || bytes[2] != 0xEE ||
      bytes[3] != 0xDB) {
    return std::string("no RPM lead");
  }
  auto signature = read_header(bytes, kLeadSize, "signature header");
  if (!signature) return std::move(signature).error();
  // The signature header is padded to a multiple of 8 bytes; the lead is 96.
  const std::size_t main_at = signature->end + (8 - signature->end % 8) % 8;
  auto header = read_header(bytes, main_at, "main header");
  if (!header) return std::move(header).error();

  std::optional<std::string> version;
  std::optional<std::string> release;
  RpmVersionTags tags;
  const std::size_t entries = header->index.size() / kIndexEntrySize;
  for (std::size_t entry = 0; entry < entries; ++entry) {
    const std::uint32_t tag = be32(header->index, entry * kIndexEntrySize);
    if (tag == kTagEpoch) {
      tags.has_epoch = true;
      continue;
    }
    if (tag != kTagVersion && tag != kTagRelease) continue;
    std::optional<std::string>& slot = tag == kTagVersion ? version : release;
    const std::string_view tag_name = tag == kTagVersion ? "Version" : "Release";
    if (slot) return "two " + std::string(tag_name) + " tags";
    auto value = string_value(*header, entry, tag_name);
    if (!value) return std::move(value).error();
    slot = std::move(value).value();
  }
  if (!version) return std::string("no Version tag");
  if (!release) return std::string("no Release tag");
  tags.version = *std::move(version);
  tags.release = *std::move(release);
  return tags;
}

}  // namespace orvane
