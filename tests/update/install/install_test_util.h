// SPDX-License-Identifier: MIT
// Helpers shared by the installer's tests: a capturing log sink, small file
// helpers, tar.gz packages built in memory and tiny tmpfs mounts in a
// private mount namespace.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <elf.h>
#include <link.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"

namespace orvane::testing {

// Installs itself as the log sink for its lifetime and keeps every record.
class CapturingSink : public log::Sink {
 public:
  struct Entry {
    log::Level level;
    std::string target;
    std::string message;
  };

  CapturingSink() { log::set_sink(this); }
  ~CapturingSink() override { log::set_sink(nullptr); }

  void write(const log::Record& record) override {
    std::lock_guard lock(mutex_);
    entries_.push_back({record.level, std::string(record.target), std::string(record.message)});
  }

  std::vector<Entry> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }

  // The messages of the given level, in order.
  std::vector<std::string> messages(log::Level level) const {
    std::vector<std::string> out;
    for (const auto& entry : entries()) {
      if (entry.level == level) out.push_back(entry.message);
    }
    return out;
  }

  bool any_contains(std::string_view needle) const {
    for (const auto& entry : entries()) {
      if (entry.message.find(needle) != std::string::npos) return true;
    }
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

// The whole file, "" when it cannot be read. Copied by buffer, not by
// character: the fault tests read files of tens of MiB in a Debug build.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<unsigned char> as_bytes(std::string_view text) {
  return std::vector<unsigned char>(text.begin(), text.end());
}

// Names in `dir` (not recursive), sorted.
inline std::vector<std::string> list_dir(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ignored)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

struct TarEntry {
  std::string path;
  std::string content;
  unsigned mode;
  time_t mtime;
  unsigned type;
  std::string symlink;  // for AE_IFLNK
};

inline TarEntry file(std::string path, std::string content, unsigned mode = 0755,
                     time_t mtime = 1600000000) {
  return {std::move(path), std::move(content), mode, mtime, AE_IFREG, ""};
}

inline TarEntry symlink_entry(std::string path, std::string target) {
  return {std::move(path), "", 0777, 1, AE_IFLNK, std::move(target)};
}

inline TarEntry directory_entry(std::string path) {
  return {std::move(path), "", 0755, 1, AE_IFDIR, ""};
}

inline la_ssize_t append_to_vector(archive*, void* data, const void* buffer, size_t size) {
  auto* out = static_cast<std::vector<unsigned char>*>(data);
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  out->insert(out->end(), bytes, bytes + size);
  return static_cast<la_ssize_t>(size);
}

// A gzip'd tar archive of `entries`, in order.
inline std::vector<unsigned char> make_tar_gz(const std::vector<TarEntry>& entries) {
  std::vector<unsigned char> out;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open(a, &out, nullptr, append_to_vector, nullptr);
  for (const TarEntry& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_filetype(entry, e.type);
    archive_entry_set_perm(entry, e.mode);
    archive_entry_set_mtime(entry, e.mtime, 0);
    if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.symlink.c_str());
    archive_entry_set_size(entry, e.type == AE_IFREG ? static_cast<la_int64_t>(e.content.size())
                                                     : 0);
    archive_write_header(a, entry);
    if (e.type == AE_IFREG) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// `size` bytes that do not compress, the same for the same seed.
inline std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 engine(seed);
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; i += 4) {
    std::uint32_t word = engine();
    for (std::size_t j = i; j < std::min(size, i + 4); ++j, word >>= 8) {
      out[j] = static_cast<char>(word & 0xFF);
    }
  }
  return out;
}

// The ELF machine number of this test program, read from its own file: the
// machine an installed program must be built for.
inline std::uint16_t host_machine() {
  static const std::uint16_t machine = [] {
    ElfW(Ehdr) header{};
    std::ifstream in("/proc/self/exe", std::ios::binary);
    in.read(reinterpret_cast<char*>(&header), sizeof header);
    return static_cast<std::uint16_t>(header.e_machine);
  }();
  return machine;
}

// A machine that is not this one.
inline std::uint16_t other_machine() {
  return host_machine() == EM_AARCH64 ? EM_X86_64 : EM_AARCH64;
}

// A minimal ELF executable of this machine's class and byte order: the
// header, one PT_LOAD program header that maps the whole file, then
// `payload`. Enough for the installer's check; the loader is never asked.
inline std::string elf_program(std::string_view payload, std::uint16_t machine = host_machine(),
                               std::uint16_t type = ET_EXEC) {
  ElfW(Ehdr) header{};
  std::memcpy(header.e_ident, ELFMAG, SELFMAG);
  header.e_ident[EI_CLASS] = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
  header.e_ident[EI_DATA] = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;
  header.e_ident[EI_VERSION] = EV_CURRENT;
  header.e_type = type;
  header.e_machine = machine;
  header.e_version = EV_CURRENT;
  header.e_phoff = sizeof header;
  header.e_ehsize = sizeof header;
  header.e_phentsize = sizeof(ElfW(Phdr));
  header.e_phnum = 1;
  ElfW(Phdr) segment{};
  segment.p_type = PT_LOAD;
  segment.p_flags = PF_R | PF_X;
  segment.p_filesz = sizeof header + sizeof segment + payload.size();
  segment.p_memsz = segment.p_filesz;
  segment.p_align = 0x1000;
  std::string out(reinterpret_cast<const char*>(&header), sizeof header);
  out.append(reinterpret_cast<const char*>(&segment), sizeof segment);
  out.append(payload);
  return out;
}

// Runs a shell command line quietly; true when it exits with status 0.
inline bool run_quietly(const std::string& command) {
  int status = std::system(("{ " + command + "; } >/dev/null 2>&1").c_str());
  return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The first line a shell command prints, "" on failure.
inline std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r")) {
    char line[512];
    if (fgets(line, sizeof line, pipe) != nullptr) out = line;
    pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// The permission bits of `path` itself (a link is not followed), 0 if absent.
inline mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// Moves this process into its own mount namespace once, so that the test's
// mounts are seen by nobody else and vanish when it exits. False where the
// machine does not allow it (no privileges); callers then skip.
inline bool private_mount_namespace() {
  static const bool entered = [] {
    if (unshare(CLONE_NEWNS) != 0) return false;
    return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  }();
  return entered;
}

// A tmpfs of `size` mounted on `dir` (created if needed) for the lifetime of
// the object.
class ScopedTmpfs {
 public:
  ScopedTmpfs(const std::filesystem::path& dir, std::string_view size) : dir_(dir) {
    std::error_code ignored;
    std::filesystem::create_directories(dir_, ignored);
    if (!private_mount_namespace()) return;
    std::string options = "size=" + std::string(size) + ",mode=0755";
    mounted_ = mount("tmpfs", dir_.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~ScopedTmpfs() {
    if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
  }
  ScopedTmpfs(const ScopedTmpfs&) = delete;
  ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;

  bool mounted() const { return mounted_; }
  // Makes the file system read-only; even root cannot write to it then.
  bool make_read_only() {
    return mounted_ &&
           mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }

 private:
  std::filesystem::path dir_;
  bool mounted_ = false;
};

// `source` bind-mounted on `target` (created if needed) for the lifetime of
// the object: the same file system under a second mount, between which
// rename(2) fails with EXDEV although the device numbers agree.
class ScopedBind {
 public:
  ScopedBind(const std::filesystem::path& source, const std::filesystem::path& target)
      : target_(target) {
    std::error_code ignored;
    std::filesystem::create_directories(source, ignored);
    std::filesystem::create_directories(target, ignored);
    if (!private_mount_namespace()) return;
    mounted_ = mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
  }
  ~ScopedBind() {
    if (mounted_) umount2(target_.c_str(), MNT_DETACH);
  }
  ScopedBind(const ScopedBind&) = delete;
  ScopedBind& operator=(const ScopedBind&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::filesystem::path target_;
  bool mounted_ = false;
};

// An exFAT file system of `size` bytes made in `image` and mounted on `dir`
// through FUSE (exfat-fuse), as a USB stick is, for the lifetime of the
// object. exfat-fuse mounts a block device, so the image goes through a
// loop device that is set to clear itself once the mount is gone. `why_not`
// says what is missing where the machine cannot do it.
class ScopedExfat {
 public:
  ScopedExfat(const std::filesystem::path& image, const std::filesystem::path& dir,
              std::size_t size)
      : dir_(dir) {
    std::error_code ignored;
    std::filesystem::create_directories(dir_, ignored);
    if (!private_mount_namespace()) {
      why_not_ = "no private mount namespace (not root?)";
      return;
    }
    if (!run_quietly("command -v mkfs.exfat && command -v mount.exfat-fuse && "
                     "command -v losetup")) {
      why_not_ = "mkfs.exfat, mount.exfat-fuse or losetup missing "
                 "(packages exfatprogs, exfat-fuse)";
      return;
    }
    {
      std::ofstream create(image, std::ios::binary | std::ios::trunc);
    }
    std::filesystem::resize_file(image, size, ignored);
    if (ignored || !run_quietly("mkfs.exfat '" + image.string() + "'")) {
      why_not_ = "mkfs.exfat failed";
      return;
    }
    const std::string device = output_of("losetup -f --show '" + image.string() + "'");
    if (device.empty()) {
      why_not_ = "no loop device to hold the exFAT image";
      return;
    }
    mounted_ = run_quietly("mount.exfat-fuse '" + device + "' '" + dir_.string() + "'");
    // Detaching a device in use only marks it: it clears itself when the
    // mount lets go of it.
    run_quietly("losetup -d '" + device + "'");
    if (!mounted_) why_not_ = "mount.exfat-fuse failed (no /dev/fuse?)";
  }
  ~ScopedExfat() {
    // The FUSE daemon ends with the mount.
    if (mounted_) umount2(dir_.c_str(), 0);
  }
  ScopedExfat(const ScopedExfat&) = delete;
  ScopedExfat& operator=(const ScopedExfat&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_not_; }

 private:
  std::filesystem::path dir_;
  bool mounted_ = false;
  std::string why_not_;
};

}  // namespace orvane::testing
