// SPDX-License-Identifier: MIT
#include "update/install/package_version.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "update/install/install.h"
#include "update/install/install_test_util.h"

namespace orvane {
namespace {

using testing::as_bytes;
using testing::make_tar_gz;
using namespace std::string_literals;

// ---- Debian packages built in memory ---------------------------------------

struct Member {
  // Member name as written into the archive header: an ar member name for the outer package, or a
  // path for tar entries.
  std::string name;
  // Full content. Its size becomes the entry size, so it may hold NUL bytes.
  std::string data;
};

// An archive of `entries` in the format `set_format` chooses, through
// `filter` (ARCHIVE_FILTER_*).
std::string make_archive(const std::vector<Member>& entries, int (*set_format)(archive*),
                         int filter) {
  // Filled by append_to_vector as each block is written. It is turned into a string only after
  // close and free, so all buffered output is already in it.
  std::vector<unsigned char> out;
  archive* a = archive_write_new();
  // Filter and format are chosen before archive_write_open, the order libarchive requires.
  archive_write_add_filter(a, filter);
  set_format(a);
  // No zero padding after the stream, as dpkg-deb writes it (a zstd reader
  // takes padding for a broken frame).
  archive_write_set_bytes_in_last_block(a, 1);
  // The vector's address is the client data handed to the write callback. The open and close
  // callbacks are left null because a vector needs no setup or teardown.
  archive_write_open(a, &out, nullptr, testing::append_to_vector, nullptr);
  for (const Member& member : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, member.name.c_str());
    // Every entry is a regular file with mode 0644. The size is set before the header is written
    // because ustar and ar record it in the header.
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, static_cast<la_int64_t>(member.data.size()));
    archive_write_header(a, entry);
    archive_write_data(a, member.data.data(), member.data.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  // Built from an iterator range rather than a C string because compressed output contains NUL
  // bytes.
  return std::string(out.begin(), out.end());
}

// Lays out the control archive as dpkg-deb does, with an md5sums entry before the control file, so
// a reader must look past the first entry. `name` lets a case drop the ./ prefix or write no
// control file at all.
std::string control_tar(const std::string& control, int filter = ARCHIVE_FILTER_GZIP,
                        const std::string& name = "./control") {
  return make_archive({{"./md5sums", "0123  usr/bin/x\n"}, {name, control}},
                      archive_write_set_format_ustar, filter);
}

// Its content never matters to the reader tests; only its position among the ar members does.
std::string data_tar() {
  return make_archive({{"./usr/bin/x", "program"}}, archive_write_set_format_ustar, ARCHIVE_FILTER_XZ);
}

// Builds the outer Debian container: System V ar with no compression.
std::vector<unsigned char> ar(const std::vector<Member>& members) {
  std::string bytes = make_archive(members, archive_write_set_format_ar_svr4, ARCHIVE_FILTER_NONE);
  return as_bytes(bytes);
}

// Writes three members in the order dpkg expects: debian-binary, then control.tar.gz, then
// data.tar.xz.
std::vector<unsigned char> deb_with_control(const std::string& control) {
  return ar({{"debian-binary", "2.0\n"},
             {"control.tar.gz", control_tar(control)},
             {"data.tar.xz", data_tar()}});
}

// Builds a minimal package in which only Version varies. For example, deb("0.2.0~rc.1") carries
// "Version: 0.2.0~rc.1" in its control file.
std::vector<unsigned char> deb(const std::string& version) {
  return deb_with_control("Package: orvane-dapp-desktop\nVersion: " + version +
                          "\nArchitecture: amd64\n");
}

// ---- RPM packages built in memory ------------------------------------------

struct RpmEntry {
  // Index tag number. Like every other header field, it is written big-endian.
  std::uint32_t tag;
  std::uint32_t type;
  // Element count recorded in the index. string_tag always uses 1; the cases vary it to exercise
  // the reader's type checks.
  std::uint32_t count;
  std::string data;                                    // the entry's bytes in the data store
  std::optional<std::uint32_t> offset = std::nullopt;  // default: where data lands
};

// Writes the most significant byte first, so 0x01020304 appends 01 02 03 04.
void put_be32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
}

// Builds a string entry of type 6 with count 1. The NUL is part of data, so the store grows by
// text.size() + 1.
RpmEntry string_tag(std::uint32_t tag, const std::string& text) {
  return {tag, 6, 1, text + std::string(1, '\0')};
}

// Builds a header: 8 fixed bytes, the entry count and the store size, then a 16-byte index record
// per entry, then the concatenated store. `count` overrides the written entry count, so a case can
// claim more or fewer entries than the index holds.
std::string rpm_header(const std::vector<RpmEntry>& entries,
                       std::optional<std::uint32_t> count = std::nullopt) {
  std::string index;
  std::string store;
  for (const RpmEntry& entry : entries) {
    put_be32(index, entry.tag);
    put_be32(index, entry.type);
    // Unless an entry names its own offset, it points where its data is about to be appended. For
    // example, after the 20-byte name string (19 characters plus NUL), the next entry's offset is
    // 20.
    put_be32(index, entry.offset.value_or(static_cast<std::uint32_t>(store.size())));
    put_be32(index, entry.count);
    store += entry.data;
  }
  // Built with an explicit length because the literal contains NUL bytes that would otherwise end
  // it.
  std::string out("\x8E\xAD\xE8\x01\0\0\0\0", 8);
  put_be32(out, count.value_or(static_cast<std::uint32_t>(entries.size())));
  put_be32(out, static_cast<std::uint32_t>(store.size()));
  // Total size is 16 + 16 × entries + store bytes.
  return out + index + store;
}

// Lead, signature header (`signature_data` bytes of data, padded to 8) and
// the main header.
std::vector<unsigned char> rpm_with_header(const std::string& main,
                                           std::size_t signature_data = 4) {
  // The lead is padded with NULs to 96 bytes; only its first six bytes are set.
  std::string lead("\xED\xAB\xEE\xDB\x03\x00", 6);
  lead.resize(96, '\0');
  // Signature header with a single entry whose data is `signature_data` bytes of 'a'.
  std::string signature = rpm_header({{269, 6, 1, std::string(signature_data, 'a')}});
  // Pads to a multiple of 8. The default 4 data bytes give 16 + 16 + 4 = 36, padded by 4 to 40.
  // Eight data bytes give exactly 40 and no padding, which the "signature header without padding"
  // case relies on.
  signature.resize(signature.size() + (8 - signature.size() % 8) % 8, '\0');
  // Extra bytes follow the main header, so the header is never the last thing in the input.
  return as_bytes(lead + signature + main + "payload");
}

// Release defaults to 1, the only release the version mapping accepts.
std::vector<unsigned char> rpm(const std::string& version, const std::string& release = "1") {
  return rpm_with_header(rpm_header({string_tag(1000, "orvane-dapp-desktop"),
                                     string_tag(1001, version), string_tag(1002, release)}));
}

// ---- Programs ---------------------------------------------------------------

std::string marker(const std::string& version) {
  // The trailing NUL is what makes a marker whole, as the "marker cut before its NUL" case shows.
  return std::string(kVersionMarkerPrefix) + version + std::string(1, '\0');
}

// Builds bytes that begin like an ELF file, with the marker embedded between code bytes.
std::vector<unsigned char> program(const std::string& version) {
  return as_bytes(
      "\x7f"
      "ELF code" +
      marker(version) + "more code");
}

// ---- Version mapping --------------------------------------------------------

TEST(PackageVersionTest, PackagedVersionsMapToSemanticVersions) {
  struct Case {
    const char* debian;    // also the RPM Version, with Release 1
    const char* semantic;  // nullptr: refused
  };
  // In both the pre-release part and the build metadata, ~ becomes - while + stays. Build
  // identifiers may have leading zeros (7.01), but pre-release numbers may not (~01). Empty parts,
  // underscores, a leading v, two-part versions and the empty string are refused.
  static const Case kCases[] = {
      {"0.2.0", "0.2.0"},
      {"0.2.0~rc.1", "0.2.0-rc.1"},
      {"1.2.3~rc~2.x", "1.2.3-rc-2.x"},
      {"1.2.3+build.7", "1.2.3+build.7"},
      {"1.2.3~rc.1+b~7.01", "1.2.3-rc.1+b-7.01"},
      {"0.2", nullptr},
      {"0.2.0~", nullptr},
      {"0.2.0~01", nullptr},
      {"0.2.0+", nullptr},
      {"0.2.0~rc_1", nullptr},
      {"v0.2.0", nullptr},
      {"", nullptr},
  };
  for (const Case& c : kCases) {
    auto debian = version_from_debian(c.debian);
    // Each Debian string is also tried as an RPM Version with Release 1 and no epoch, so both
    // mappings must agree on every case.
    auto rpm_version = version_from_rpm({c.debian, "1", false});
    if (c.semantic == nullptr) {
      EXPECT_FALSE(debian.ok()) << c.debian;
      EXPECT_FALSE(rpm_version.ok()) << c.debian;
      continue;
    }
    // ASSERT ends the test here, so version_text is never called on a failed result.
    ASSERT_TRUE(debian.ok()) << c.debian << ": " << debian.error();
    ASSERT_TRUE(rpm_version.ok()) << c.debian << ": " << rpm_version.error();
    EXPECT_EQ(version_text(*debian), c.semantic) << c.debian;
    EXPECT_EQ(version_text(*rpm_version), c.semantic) << c.debian;
  }
}

TEST(PackageVersionTest, PackagingFormsOursNeverWritesAreRefused) {
  struct Case {
    const char* what;
    Result<Version, std::string> result;
    const char* reason;
  };
  // The results are computed while the array is built. Each error must contain its reason; for
  // example, the dist tag in 1.fc40 counts as a release other than 1.
  const Case kCases[] = {
      {"Debian epoch", version_from_debian("1:0.2.0"), "epoch"},
      {"Debian revision", version_from_debian("0.2.0-1"), "revision"},
      {"RPM epoch", version_from_rpm({"0.2.0", "1", true}), "epoch"},
      {"RPM release 2", version_from_rpm({"0.2.0", "2", false}), "release other than 1"},
      {"RPM release with a dist tag", version_from_rpm({"0.2.0", "1.fc40", false}),
       "release other than 1"},
  };
  for (const Case& c : kCases) {
    ASSERT_FALSE(c.result.ok()) << c.what;
    EXPECT_NE(c.result.error().find(c.reason), std::string::npos)
        << c.what << ": " << c.result.error();
  }
}

// ---- Debian reader ----------------------------------------------------------

TEST(PackageVersionTest, DebianVersionComesFromTheControlMemberAsDpkgFindsIt) {
  // The one control text shared by the cases that vary only the packaging around it.
  const std::string control = "Package: x\nVersion: 0.2.0\n";
  struct Case {
    const char* what;
    std::vector<unsigned char> package;
    const char* version;  // nullptr: an error containing `error`
    const char* error;
  };
  // Past the control member's ar header, inside its data.
  std::vector<unsigned char> cut = deb("0.2.0");
  // 150 bytes is the 8-byte ar magic, plus debian-binary's 60-byte header and 4 data bytes (72),
  // plus control's 60-byte header (132). The cut therefore lands 18 bytes into the control data.
  cut.resize(150);
  // Accepted: control compressed with gzip, xz or zstd, or not compressed; a control entry with or
  // without ./; and _-prefixed members before control. Field names match in any case, and blanks
  // and CR around the value are trimmed. Only the first paragraph counts, and an indented line is
  // never a field.
  const Case kCases[] = {
      {"gzip control", deb("0.2.0~rc.1"), "0.2.0~rc.1", nullptr},
      {"xz control",
       ar({{"debian-binary", "2.0\n"},
           {"control.tar.xz", control_tar(control, ARCHIVE_FILTER_XZ)}}),
       "0.2.0", nullptr},
      {"zstd control",
       ar({{"debian-binary", "2.0\n"},
           {"control.tar.zst", control_tar(control, ARCHIVE_FILTER_ZSTD)}}),
       "0.2.0", nullptr},
      {"plain control.tar",
       ar({{"debian-binary", "2.0\n"}, {"control.tar", control_tar(control, ARCHIVE_FILTER_NONE)}}),
       "0.2.0", nullptr},
      {"control entry without ./",
       ar({{"debian-binary", "2.0\n"},
           {"control.tar.gz", control_tar(control, ARCHIVE_FILTER_GZIP, "control")}}),
       "0.2.0", nullptr},
      {"member named _... before control",
       ar({{"debian-binary", "2.0\n"},
           {"_gpgorigin", "sig"},
           {"control.tar.gz", control_tar(control)}}),
       "0.2.0", nullptr},
      {"field name in another case, blanks around the value",
       deb_with_control("Package: x\nversion:   1.0.0+b.1 \r\nArchitecture: all\n"), "1.0.0+b.1",
       nullptr},
      {"a description line that reads like a field",
       deb_with_control("Package: x\nDescription: d\n Version: 9.9.9\nVersion: 0.2.0\n"), "0.2.0",
       nullptr},
      {"Version only in a second paragraph", deb_with_control("Package: x\n\nVersion: 0.2.0\n"),
       nullptr, "no Version field"},
      {"two Version fields", deb_with_control("Version: 0.2.0\nVersion: 0.1.0\n"), nullptr,
       "two Version fields"},
      {"Version continued on a second line", deb_with_control("Version: 0.2.0\n 1\n"), nullptr,
       "spans lines"},
      {"empty Version", deb_with_control("Version:  \n"), nullptr, "empty Version"},
      {"data before control",
       ar({{"debian-binary", "2.0\n"},
           {"data.tar.xz", data_tar()},
           {"control.tar.gz", control_tar(control)}}),
       nullptr, "stands where control.tar belongs"},
      {"no control member", ar({{"debian-binary", "2.0\n"}}), nullptr, "no control member"},
      {"first member is not debian-binary",
       ar({{"control.tar.gz", control_tar(control)}, {"debian-binary", "2.0\n"}}), nullptr,
       "debian-binary"},
      {"control member that is no archive",
       ar({{"debian-binary", "2.0\n"}, {"control.tar.gz", "not an archive"}}), nullptr, "control"},
      {"control archive without control file",
       ar({{"debian-binary", "2.0\n"},
           {"control.tar.gz", control_tar(control, ARCHIVE_FILTER_GZIP, "./conffiles")}}),
       nullptr, "no control file"},
      {"package cut inside the control member", cut, nullptr, ""},
  };
  for (const Case& c : kCases) {
    auto version = read_deb_version(c.package);
    if (c.version != nullptr) {
      ASSERT_TRUE(version.ok()) << c.what << ": " << version.error();
      EXPECT_EQ(*version, c.version) << c.what;
    } else {
      // The message, and so *version, is evaluated only when the assertion fails, that is, only
      // when the result is ok.
      ASSERT_FALSE(version.ok()) << c.what << ": read " << *version;
      // An empty `error` is found in any string, so the cut case only requires some failure.
      EXPECT_NE(version.error().find(c.error), std::string::npos)
          << c.what << ": " << version.error();
    }
  }
}

// ---- RPM reader -------------------------------------------------------------

TEST(PackageVersionTest, RpmVersionComesFromTheMainHeaderIndex) {
  // These entries are shared between cases so that each case can drop, repeat or reorder them.
  const RpmEntry name = string_tag(1000, "orvane-dapp-desktop");
  const RpmEntry version = string_tag(1001, "0.2.0~rc.1");
  const RpmEntry release = string_tag(1002, "1");
  struct Case {
    const char* what;
    std::vector<unsigned char> package;
    const char* version;  // nullptr: an error containing `error`
    const char* error;
    // Only the epoch case sets this; the reader reports whether the tag is present, not its value.
    bool epoch = false;
  };
  // Counts of 0 and 0x10000 are refused outright. A count of 3000 passes that check, but its index
  // would need 48000 bytes that are not there. "Version without its NUL" comes last, so its string
  // runs to the end of the store.
  const Case kCases[] = {
      {"version and release", rpm("0.2.0~rc.1"), "0.2.0~rc.1", nullptr},
      {"signature header without padding", rpm_with_header(rpm_header({name, version, release}), 8),
       "0.2.0~rc.1", nullptr},
      {"epoch present", rpm_with_header(rpm_header({{1003, 4, 1, "\0\0\0\1"s}, version, release})),
       "0.2.0~rc.1", nullptr, true},
      {"no Version tag", rpm_with_header(rpm_header({name, release})), nullptr, "no Version tag"},
      {"no Release tag", rpm_with_header(rpm_header({name, version})), nullptr, "no Release tag"},
      {"two Version tags", rpm_with_header(rpm_header({version, release, version})), nullptr,
       "two Version tags"},
      {"Version as a number", rpm_with_header(rpm_header({{1001, 4, 1, "\0\0\0\2"s}, release})),
       nullptr, "not one string"},
      {"Version as two strings", rpm_with_header(rpm_header({{1001, 6, 2, "a\0b\0"s}, release})),
       nullptr, "not one string"},
      {"Version pointing outside the data",
       rpm_with_header(rpm_header({{1001, 6, 1, "0.2.0\0"s, 4096}, release})), nullptr,
       "outside the header"},
      {"Version without its NUL", rpm_with_header(rpm_header({release, {1001, 6, 1, "0.2.0"}})),
       nullptr, "has no end"},
      {"main header without magic",
       rpm_with_header("\x8E\xAD\xE8\x02" + rpm_header({version}).substr(4)), nullptr,
       "no header magic"},
      {"main header with no entries", rpm_with_header(rpm_header({}, 0)), nullptr,
       "bad entry count"},
      {"main header claiming more entries than it has",
       rpm_with_header(rpm_header({version, release}, 3000)), nullptr, "cut short"},
      {"main header claiming 0x10000 entries",
       rpm_with_header(rpm_header({version, release}, 0x10000)), nullptr, "bad entry count"},
      {"no lead", as_bytes("\xED\xAB\xEE"), nullptr, "no RPM lead"},
  };
  for (const Case& c : kCases) {
    auto tags = read_rpm_version(c.package);
    if (c.version != nullptr) {
      ASSERT_TRUE(tags.ok()) << c.what << ": " << tags.error();
      EXPECT_EQ(tags->version, c.version) << c.what;
      // Every accepted case carries Release "1".
      EXPECT_EQ(tags->release, "1") << c.what;
      EXPECT_EQ(tags->has_epoch, c.epoch) << c.what;
    } else {
      ASSERT_FALSE(tags.ok()) << c.what;
      EXPECT_NE(tags.error().find(c.error), std::string::npos) << c.what << ": " << tags.error();
    }
  }
}

TEST(PackageVersionTest, EveryCutOfAPackageFailsCleanly) {
  // Under the sanitizers this also proves that no cut makes a reader look
  // past the end of the bytes.
  const std::vector<unsigned char> whole_rpm = rpm("0.2.0");
  // The last 7 bytes are "payload", so every shorter prefix loses at least one header byte and
  // must fail.
  for (std::size_t size = 0; size < whole_rpm.size() - 7; ++size) {
    std::vector<unsigned char> cut(whole_rpm.begin(), whole_rpm.begin() + size);
    EXPECT_FALSE(read_rpm_version(cut).ok()) << size;
  }
  const std::vector<unsigned char> whole_deb = deb("0.2.0");
  // Steps of 7 keep the loop short. A cut may still yield 0.2.0 once the control member is
  // complete, since data.tar is never needed for the version.
  for (std::size_t size = 0; size < whole_deb.size(); size += 7) {
    std::vector<unsigned char> cut(whole_deb.begin(), whole_deb.begin() + size);
    auto version = read_deb_version(cut);
    EXPECT_TRUE(!version.ok() || *version == "0.2.0") << size;
  }
}

// ---- Program marker ---------------------------------------------------------

TEST(PackageVersionTest, ProgramVersionIsTheFirstWholeMarker) {
  const std::string prefix(kVersionMarkerPrefix);
  struct Case {
    const char* what;
    std::string bytes;
    const char* version;  // nullptr: no marker
  };
  // A prefix followed at once by NUL (an empty version) and a version containing a space are both
  // skipped in favour of the next marker. Exactly kMaxMarkerVersionSize characters is accepted;
  // one more is refused.
  const Case kCases[] = {
      {"one marker", "code" + marker("0.2.0-rc.1+b.7") + "data", "0.2.0-rc.1+b.7"},
      {"the reader's own prefix text comes first",
       prefix + std::string(1, '\0') + "code" + marker("0.2.0"), "0.2.0"},
      {"a marker with a character no version has is passed over",
       prefix + "0.2 0" + std::string(1, '\0') + marker("0.3.0"), "0.3.0"},
      {"the first of two markers", marker("0.2.0") + marker("0.1.0"), "0.2.0"},
      {"longest version", marker(std::string(kMaxMarkerVersionSize, '1')),
       nullptr},  // found, but checked below
      {"version one longer than the limit", marker(std::string(kMaxMarkerVersionSize + 1, '1')),
       nullptr},
      {"marker cut before its NUL", "code" + prefix + "0.2.0", nullptr},
      {"prefix only", "code" + prefix, nullptr},
      {"no marker", "#!/bin/sh\necho new\n", nullptr},
  };
  for (const Case& c : kCases) {
    auto version = read_program_version(as_bytes(c.bytes));
    // This case is picked out by name because its expected text is only built at run time.
    if (std::string(c.what) == "longest version") {
      ASSERT_TRUE(version.ok()) << c.what;
      EXPECT_EQ(version->size(), kMaxMarkerVersionSize);
      continue;
    }
    if (c.version != nullptr) {
      ASSERT_TRUE(version.ok()) << c.what << ": " << version.error();
      EXPECT_EQ(*version, c.version) << c.what;
    } else {
      // As in the Debian test, *version is only streamed when the result is ok.
      EXPECT_FALSE(version.ok()) << c.what << ": read " << *version;
    }
  }
}

TEST(PackageVersionTest, ArchivedProgramMarkerIsFoundWhereverTheStreamCutsIt) {
  // The archive is read block by block; a marker may straddle any block
  // boundary, and the terminator may be the first byte of the next block.
  const std::string filler = testing::random_bytes(300 << 10, 7);
  // The insert points cluster near the 64 KiB and 128 KiB offsets and the filler's end, so the
  // marker and its NUL fall across or beside different read-block boundaries.
  for (std::size_t at : {std::size_t{0}, std::size_t{10220}, std::size_t{65500},
                         std::size_t{65536 - 27}, std::size_t{65536 - 33}, std::size_t{65536 - 1},
                         std::size_t{131072 - 20}, std::size_t{(300 << 10) - 1}}) {
    std::string content = filler.substr(0, at) + marker("0.2.0-rc.1") + filler.substr(at);
    auto package = make_tar_gz({testing::file("orvane.AppImage", content)});
    auto version = read_archived_program_version(package);
    ASSERT_TRUE(version.ok()) << at << ": " << version.error();
    // A string alternative means an AppImage entry was found and it held a marker.
    ASSERT_TRUE(std::holds_alternative<std::string>(*version)) << at;
    EXPECT_EQ(std::get<std::string>(*version), "0.2.0-rc.1") << at;
  }
}

TEST(PackageVersionTest, ArchivedProgramIsTheEntryTheInstallerWouldWrite) {
  struct Case {
    const char* what;
    std::vector<unsigned char> package;
    const char* version;  // nullptr with `no_entry`: no AppImage entry; else an error
    bool no_entry;
  };
  const std::string old_program = "code" + marker("0.1.0");
  const std::string new_program = "code" + marker("0.2.0");
  // The marker sits past 200 KiB of filler. Halving the compressed archive ends the stream before
  // the marker, so the reader hits a broken stream rather than a clean end.
  std::vector<unsigned char> cut =
      make_tar_gz({testing::file("a.AppImage", testing::random_bytes(200 << 10, 3) + new_program)});
  cut.resize(cut.size() / 2);
  // Only a regular file whose name ends exactly in .AppImage counts, and the first such file wins,
  // even inside a directory. A README holding a marker, a lowercase .appimage, a symlink and a
  // directory are all passed over.
  const Case kCases[] = {
      {"first AppImage entry wins",
       make_tar_gz({testing::file("README", marker("9.9.9")),
                    testing::file("dir/new.AppImage", new_program),
                    testing::file("old.AppImage", old_program)}),
       "0.2.0", false},
      {"lower-case extension and links are no AppImage",
       make_tar_gz({testing::file("x.appimage", old_program),
                    testing::symlink_entry("link.AppImage", "x.appimage"),
                    testing::directory_entry("dir.AppImage"),
                    testing::file("y.AppImage", new_program)}),
       "0.2.0", false},
      {"no AppImage entry", make_tar_gz({testing::file("x.appimage", new_program)}), nullptr, true},
      {"AppImage entry without marker", make_tar_gz({testing::file("x.AppImage", "#!/bin/sh\n")}),
       nullptr, false},
      {"archive cut inside the entry", cut, nullptr, false},
  };
  for (const Case& c : kCases) {
    auto version = read_archived_program_version(c.package);
    if (c.version != nullptr) {
      ASSERT_TRUE(version.ok()) << c.what << ": " << version.error();
      ASSERT_TRUE(std::holds_alternative<std::string>(*version)) << c.what;
      EXPECT_EQ(std::get<std::string>(*version), c.version) << c.what;
    } else if (c.no_entry) {
      ASSERT_TRUE(version.ok()) << c.what << ": " << version.error();
      EXPECT_TRUE(std::holds_alternative<std::monostate>(*version)) << c.what;
    } else {
      // Here an entry was found but yielded no version, or the stream broke, so the result is an
      // error.
      EXPECT_FALSE(version.ok()) << c.what;
    }
  }
}

// ---- The check between verification and installation ----------------------

TEST(PackageVersionTest, PackageMustCarryTheOfferedVersionAndBeNewer) {
  // Every case is checked against a running 0.1.0.
  const Version running = parse_version("0.1.0").value();
  struct Case {
    const char* what;
    PackageKind kind;
    std::vector<unsigned char> package;
    const char* offered;
    std::vector<const char*> mentions;  // empty: accepted
  };
  // The offered version is in semantic form while packages hold packaging form, so 0.2.0-rc.1
  // matches deb 0.2.0~rc.1. Build metadata must match exactly. Unknown kind still reads a bare
  // program. A version equal to or below the running one is refused even when it matches the
  // offer.
  const Case kCases[] = {
      {"deb of the offered version", PackageKind::Deb, deb("0.2.0"), "0.2.0", {}},
      {"deb pre-release", PackageKind::Deb, deb("0.2.0~rc.1"), "0.2.0-rc.1", {}},
      {"old deb offered as new",
       PackageKind::Deb,
       deb("0.1.0"),
       "0.2.0",
       {"holds version 0.1.0", "not the offered 0.2.0", "running 0.1.0"}},
      {"deb of another build", PackageKind::Deb, deb("0.2.0+2"), "0.2.0+1", {"0.2.0+2", "0.2.0+1"}},
      {"deb with a revision",
       PackageKind::Deb,
       deb("0.2.0-1"),
       "0.2.0",
       {"cannot be read", "revision", "offered 0.2.0"}},
      {"rpm of the offered version", PackageKind::Rpm, rpm("0.2.0~rc.1"), "0.2.0-rc.1", {}},
      {"old rpm offered as new",
       PackageKind::Rpm,
       rpm("0.1.0"),
       "0.2.0",
       {"holds version 0.1.0", "0.2.0"}},
      {"rpm of another release",
       PackageKind::Rpm,
       rpm("0.2.0", "2"),
       "0.2.0",
       {"cannot be read", "0.2.0-2"}},
      {"program of the offered version", PackageKind::AppImage, program("0.2.0"), "0.2.0", {}},
      {"old program offered as new",
       PackageKind::Unknown,
       program("0.1.0"),
       "0.2.0",
       {"holds version 0.1.0", "not the offered 0.2.0"}},
      {"program that is the running version, offered as such",
       PackageKind::AppImage,
       program("0.1.0"),
       "0.1.0",
       {"not newer than the running 0.1.0"}},
      {"older program, offered as such",
       PackageKind::AppImage,
       program("0.0.9"),
       "0.0.9",
       {"0.0.9", "not newer than the running 0.1.0"}},
      {"program without marker",
       PackageKind::AppImage,
       as_bytes("#!/bin/sh\necho new\n"),
       "0.2.0",
       {"cannot be read", "no version marker", "offered 0.2.0, running 0.1.0"}},
      {"archived program of the offered version",
       PackageKind::AppImage,
       make_tar_gz({testing::file("orvane.AppImage", "code" + marker("0.2.0"))}),
       "0.2.0",
       {}},
      {"archived old program",
       PackageKind::AppImage,
       make_tar_gz({testing::file("orvane.AppImage", "code" + marker("0.1.0"))}),
       "0.2.0",
       {"holds version 0.1.0"}},
      {"offered version with a leading v",
       PackageKind::Deb,
       deb("0.2.0"),
       "v0.2.0",
       {"not a semantic version"}},
  };
  for (const Case& c : kCases) {
    auto checked = check_package_version(c.package, c.kind, c.offered, running);
    if (c.mentions.empty()) {
      EXPECT_TRUE(checked.ok()) << c.what << ": " << checked.error().to_string();
      continue;
    }
    ASSERT_FALSE(checked.ok()) << c.what;
    // Every refusal uses this one error kind, including an unreadable package and an offered
    // string that is not semantic.
    EXPECT_EQ(checked.error().kind, UpdateErrorKind::PackageVersionMismatch) << c.what;
    // Each mention need only occur somewhere in the message, in any order.
    for (const char* mention : c.mentions) {
      EXPECT_NE(checked.error().message.find(mention), std::string::npos)
          << c.what << ": " << checked.error().message;
    }
  }
}

TEST(PackageVersionTest, BytesThatAreNoPackageOfTheKindAreLeftToTheInstallerWhichRefusesThem) {
  const Version running = parse_version("0.1.0").value();
  struct Case {
    const char* what;
    PackageKind kind;
    std::vector<unsigned char> package;
  };
  const std::vector<unsigned char> whole = deb("0.1.0");
  const Case kCases[] = {
      {"tar.gz for a Deb program", PackageKind::Deb,
       make_tar_gz({testing::file("orvane.AppImage", "code" + marker("0.1.0"))})},
      {"rpm for a Deb program", PackageKind::Deb, rpm("0.1.0")},
      {"deb for an Rpm program", PackageKind::Rpm, deb("0.1.0")},
      {"20 bytes of a deb", PackageKind::Deb,
       std::vector<unsigned char>(whole.begin(), whole.begin() + 20)},
  };
  for (const Case& c : kCases) {
    // Bytes not of the declared kind give ok with monostate: no version was found, which is not an
    // error.
    auto found = read_package_version(c.package, c.kind);
    ASSERT_TRUE(found.ok()) << c.what << ": " << found.error();
    EXPECT_TRUE(std::holds_alternative<std::monostate>(*found)) << c.what;
    // So the version check passes these through even with 0.2.0 offered.
    EXPECT_TRUE(check_package_version(c.package, c.kind, "0.2.0", running).ok()) << c.what;
    // The installer's own content test refuses these before anything runs.
    auto installed = install_update(c.package, c.kind, InstallEnvironment{});
    // The refusal is InvalidPackage, not PackageVersionMismatch, because it comes from
    // install_update rather than the version check.
    ASSERT_FALSE(installed.ok()) << c.what;
    EXPECT_EQ(installed.error().kind, UpdateErrorKind::InvalidPackage) << c.what;
  }
}

}  // namespace
}  // namespace orvane
