// SPDX-License-Identifier: MIT
// The new program must be able to start on this machine before it replaces
// the old one: a program that cannot start can never update itself again.
// An AppImage is an ELF executable (its runtime) with the image appended, so
// the same test holds for it.
#include <elf.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "update/install/install_internal.h"
#include "update/install/process.h"

namespace orvane::install_detail {
namespace {

// This build's machine, as the compiler targets it.
#if defined(__x86_64__)
constexpr std::uint16_t kMachine = EM_X86_64;
constexpr const char* kMachineName = "x86-64";
#elif defined(__aarch64__)
constexpr std::uint16_t kMachine = EM_AARCH64;
constexpr const char* kMachineName = "AArch64";
#elif defined(__i386__)
constexpr std::uint16_t kMachine = EM_386;
constexpr const char* kMachineName = "x86";
#elif defined(__arm__)
constexpr std::uint16_t kMachine = EM_ARM;
constexpr const char* kMachineName = "ARM";
#elif defined(__riscv)
constexpr std::uint16_t kMachine = EM_RISCV;
constexpr const char* kMachineName = "RISC-V";
#elif defined(__powerpc64__)
constexpr std::uint16_t kMachine = EM_PPC64;
constexpr const char* kMachineName = "POWER";
#elif defined(__s390x__)
constexpr std::uint16_t kMachine = EM_S390;
constexpr const char* kMachineName = "s390x";
#else
#error "the machine this build targets has no ELF machine number here"
#endif

constexpr unsigned char kClass = __ELF_NATIVE_CLASS == 64 ? ELFCLASS64 : ELFCLASS32;
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned char kByteOrder = ELFDATA2LSB;
#else
constexpr unsigned char kByteOrder = ELFDATA2MSB;
#endif

using Header = ElfW(Ehdr);
using ProgramHeader = ElfW(Phdr);
using SectionHeader = ElfW(Shdr);

UpdateError refused(const std::string& why) {
  return UpdateError::make(UpdateErrorKind::InvalidPackage,
                           "the new program cannot start on this machine: " + why);
}

// `count` items of `size` bytes at `offset` lie within a file of `file_size`.
bool within(std::uint64_t offset, std::uint64_t count, std::uint64_t size,
            std::uint64_t file_size) {
  if (count != 0 && size > std::numeric_limits<std::uint64_t>::max() / count) return false;
  std::uint64_t length = count * size;
  return offset <= file_size && length <= file_size - offset;
}

// Reads exactly `size` bytes at `offset`; errno-style code, EIO for a short
// read.
int read_at(int fd, void* out, std::size_t size, off_t offset) {
  auto* next = static_cast<char*>(out);
  while (size > 0) {
    ssize_t got = ::pread(fd, next, size, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return EIO;
    next += got;
    size -= static_cast<std::size_t>(got);
    offset += got;
  }
  return 0;
}

}  // namespace

UpdateResult<std::monostate> check_runnable_program(int fd) {
  struct stat info;
  if (::fstat(fd, &info) != 0) return io_failure(errno);
  const auto file_size = static_cast<std::uint64_t>(info.st_size);
  if (!S_ISREG(info.st_mode) || file_size < SELFMAG) return refused("it is not an ELF file");

  Header header;
  std::memset(&header, 0, sizeof header);
  const std::size_t head = file_size < sizeof header ? static_cast<std::size_t>(file_size)
                                                     : sizeof header;
  if (int error = read_at(fd, &header, head, 0); error != 0) return io_failure(error);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) return refused("it is not an ELF file");
  if (file_size < sizeof header) return refused("its ELF header is cut short");
  if (header.e_ident[EI_CLASS] != kClass || header.e_ident[EI_DATA] != kByteOrder ||
      header.e_machine != kMachine) {
    return refused(std::string("it is not built for ") + kMachineName);
  }
  if (header.e_ident[EI_VERSION] != EV_CURRENT || header.e_version != EV_CURRENT ||
      header.e_ehsize != sizeof(Header)) {
    return refused("its ELF header is malformed");
  }
  if (header.e_type != ET_EXEC && header.e_type != ET_DYN) {
    return refused("it is not an executable");
  }

  // The program headers: what the loader maps. PN_XNUM (more than 65534
  // of them) is no program of ours.
  if (header.e_phnum == 0 || header.e_phnum == PN_XNUM ||
      header.e_phentsize != sizeof(ProgramHeader)) {
    return refused("it has no usable program headers");
  }
  if (!within(header.e_phoff, header.e_phnum, sizeof(ProgramHeader), file_size)) {
    return refused("it is cut short (program headers missing)");
  }
  std::vector<ProgramHeader> segments(header.e_phnum);
  if (int error = read_at(fd, segments.data(), segments.size() * sizeof(ProgramHeader),
                          static_cast<off_t>(header.e_phoff));
      error != 0) {
    return io_failure(error);
  }
  bool loads = false;
  for (const ProgramHeader& segment : segments) {
    if (segment.p_type == PT_LOAD) loads = true;
    if (segment.p_filesz != 0 && !within(segment.p_offset, 1, segment.p_filesz, file_size)) {
      return refused("it is cut short (a segment ends past the end of the file)");
    }
  }
  if (!loads) return refused("it has nothing to load");

  // Section headers are optional; when named, they must be there too.
  if (header.e_shoff != 0) {
    if (header.e_shentsize != sizeof(SectionHeader)) {
      return refused("its section headers are malformed");
    }
    // With more than 65279 sections e_shnum is 0 and the first header
    // holds the count; that first header must be present all the same.
    const std::uint64_t sections = header.e_shnum != 0 ? header.e_shnum : 1;
    if (!within(header.e_shoff, sections, sizeof(SectionHeader), file_size)) {
      return refused("it is cut short (section headers missing)");
    }
  }
  return std::monostate{};
}

}  // namespace orvane::install_detail
