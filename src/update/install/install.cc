// SPDX-License-Identifier: MIT
#include "update/install/install.h"

#include <cstdint>
#include <cstdio>

#include "base/log.h"
#include "update/install/install_internal.h"

namespace orvane {
namespace install_detail {
namespace {

// Returns true only when `bytes` holds at least `minimum_size` bytes and begins with `prefix`.
// `minimum_size` may exceed the prefix length, so a span can be required to be longer than the
// part that is compared.
bool starts_with(std::span<const unsigned char> bytes, std::size_t minimum_size,
                 std::initializer_list<unsigned char> prefix) {
  // Both lengths are checked before any byte is read, so `bytes[i++]` never goes past the span. An
  // empty span fails here.
  if (bytes.size() < minimum_size || bytes.size() < prefix.size()) return false;
  std::size_t i = 0;
  for (unsigned char expected : prefix) {
    if (bytes[i++] != expected) return false;
  }
  return true;
}

}  // namespace

bool is_debian_package(std::span<const unsigned char> bytes) {
  // "!<arch>\n" then the first member's name, "debian-binary".
  return starts_with(bytes, 21,
                     {0x21, 0x3C, 0x61, 0x72, 0x63, 0x68, 0x3E, 0x0A, 0x64, 0x65, 0x62,
                      0x69, 0x61, 0x6E, 0x2D, 0x62, 0x69, 0x6E, 0x61, 0x72, 0x79});
}

bool is_rpm_package(std::span<const unsigned char> bytes) {
  // The RPM lead is 96 bytes; anything shorter cannot be a package.
  return starts_with(bytes, 97, {0xED, 0xAB, 0xEE, 0xDB});
}

bool is_gzip_stream(std::span<const unsigned char> bytes) {
  return starts_with(bytes, 3, {0x1F, 0x8B, 0x08});
}

// Walks the native string one sequence at a time. A well-formed UTF-8 sequence is copied whole,
// each byte outside one becomes \xNN, and quotes, backslashes and control characters get escapes.
std::string quote_for_log(const std::filesystem::path& path) {
  const std::string& text = path.native();
  std::string out = "\"";
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto byte = static_cast<unsigned char>(text[pos]);
    // Length of a well-formed UTF-8 sequence here, 0 if not well formed.
    std::size_t length = 0;
    if (byte < 0x80) {
      length = 1;
    } else {
      // The lead byte fixes the length: F0–F4 means four bytes, E0–EF three, C2–DF two. C0, C1,
      // F5–FF and stray continuation bytes (80–BF) get 0 and are escaped.
      std::size_t want = byte >= 0xF0 && byte <= 0xF4 ? 4 : byte >= 0xE0 && byte <= 0xEF ? 3
                         : byte >= 0xC2 && byte <= 0xDF                               ? 2
                                                                                      : 0;
      // `cp` starts with the lead byte's payload bits, and each continuation byte adds six more.
      // For C3 A9: 0x03, then (0x03<<6)|0x29 = 0xE9.
      std::uint32_t cp = want == 4 ? byte & 0x07 : want == 3 ? byte & 0x0F : byte & 0x1F;
      // A sequence cut short by the end of the string fails here, before any continuation byte is
      // read.
      bool ok = want != 0 && pos + want <= text.size();
      for (std::size_t i = 1; ok && i < want; ++i) {
        auto next = static_cast<unsigned char>(text[pos + i]);
        ok = (next & 0xC0) == 0x80;
        cp = (cp << 6) | (next & 0x3F);
      }
      // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
      if (ok && ((want == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
                 (want == 4 && (cp < 0x10000 || cp > 0x10FFFF)))) {
        ok = false;
      }
      // Two-byte overlong forms need no test because leads C0 and C1 were already refused. A
      // failed sequence yields 0.
      length = ok ? want : 0;
    }
    char escaped[16];
    // Only the lead byte is escaped and `pos` moves by one, so a following byte that starts a
    // valid sequence is examined afresh.
    if (length == 0) {
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      out.append(escaped);
      ++pos;
      continue;
    }
    if (length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[pos + 1]) < 0xA0) {
      // C1 control characters, U+0080 to U+009F.
      std::snprintf(escaped, sizeof escaped, "\\u{%x}",
                    static_cast<unsigned char>(text[pos + 1]));
      out.append(escaped);
    } else if (length > 1) {
      out.append(text, pos, length);
    } else if (byte == '"' || byte == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(byte));
    } else if (byte == '\n') {
      out.append("\\n");
    } else if (byte == '\r') {
      out.append("\\r");
    } else if (byte == '\t') {
      out.append("\\t");
    } else if (byte == '\0') {
      out.append("\\0");
    } else if (byte < 0x20 || byte == 0x7F) {
      std::snprintf(escaped, sizeof escaped, "\\u{%x}", byte);
      out.append(escaped);
    } else {
      out.push_back(static_cast<char>(byte));
    }
    pos += length;
  }
  out.push_back('"');
  return out;
}

}  // namespace install_detail

// Deb and Rpm go to the package manager with the default system program paths. Every other kind
// replaces `installed_path` in place.
UpdateResult<std::monostate> install_update(std::span<const unsigned char> package,
                                            PackageKind kind, const InstallEnvironment& env,
                                            const CancelToken* cancel,
                                            std::string_view offered_version) {
  using namespace install_detail;
  switch (kind) {
    case PackageKind::Deb:
    case PackageKind::Rpm:
      return install_with_package_manager(package, kind, SystemPrograms{}, offered_version,
                                          cancel);
    case PackageKind::AppImage:
    case PackageKind::Unknown: {
      auto replaced = replace_in_place(package, env);
      // What this install made is gone; what killed ones left goes too.
      sweep_stale_staging(env);
      return replaced;
    }
  }
  // Reached only for a `kind` value that is none of the enumerators handled above.
  return UpdateError::make(UpdateErrorKind::InvalidPackage, "invalid updater binary format");
}

UpdateResult<std::monostate> install_update(const SealedPackage& package, PackageKind kind,
                                            const InstallEnvironment& env,
                                            const CancelToken* cancel,
                                            std::string_view offered_version) {
  // Deb and Rpm hand over the SealedPackage itself, so its memory file is used instead of a fresh
  // sealed copy. Other kinds reuse the span overload on `package.bytes`.
  if (kind == PackageKind::Deb || kind == PackageKind::Rpm) {
    return install_detail::install_with_package_manager(package, kind, SystemPrograms{},
                                                        offered_version, cancel);
  }
  return install_update(package.bytes, kind, env, cancel, offered_version);
}

}  // namespace orvane
