// SPDX-License-Identifier: MIT
#include "image/formats/elf_reader.h"

#include <elf.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace vandrel::image::formats {
namespace {

struct MachineName {
  uint16_t machine;
  const char *name;
};

// The machines a user is likely to hand over by mistake: the host's own
// build, a board's other processors, other small MCUs.
constexpr MachineName kMachines[] = {
    {EM_386, "Intel 80386"}, {EM_X86_64, "x86-64"},  {EM_ARM, "ARM"},
    {EM_AARCH64, "AArch64"}, {EM_RISCV, "RISC-V"},   {EM_AVR, "AVR"},
    {EM_MIPS, "MIPS"},       {EM_PPC, "PowerPC"},    {EM_PPC64, "PowerPC64"},
    {EM_SPARC, "SPARC"},     {EM_XTENSA, "Xtensa"},  {EM_68K, "Motorola 68000"},
    {EM_SH, "SuperH"},       {EM_S390, "IBM S/390"}, {EM_NONE, "no machine"},
};

std::string machineName(uint16_t machine) {
  for (const MachineName &row : kMachines) {
    if (row.machine == machine) {
      return std::string(row.name) + " (machine " + decimalOf(machine) + ")";
    }
  }
  return "machine " + decimalOf(machine);
}

template <typename T>
T readAt(std::string_view content, uint64_t offset) {
  T value;
  std::memcpy(&value, content.data() + offset, sizeof value);
  return value;
}

uint16_t half(std::string_view content, uint64_t offset) {
  return static_cast<uint16_t>(static_cast<uint8_t>(content[offset]) |
                               static_cast<uint8_t>(content[offset + 1]) << 8);
}

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the ELF reader reads little-endian fields in place");

// The program header table, checked against the file; empty (with the
// refusal made) when it cannot be read.
std::vector<Elf32_Phdr> programHeaders(std::string_view content,
                                       const Elf32_Ehdr &header,
                                       DecodedImage &out) {
  if (header.e_phnum == 0) return {};
  if (header.e_phentsize < sizeof(Elf32_Phdr)) {
    refuse(out, DecodeFault::kMalformed,
           "program headers of " + decimalOf(header.e_phentsize) +
               " bytes, fewer than an ELF32 program header's " +
               decimalOf(sizeof(Elf32_Phdr)));
    return {};
  }
  const uint64_t tableEnd =
      uint64_t{header.e_phoff} + uint64_t{header.e_phnum} * header.e_phentsize;
  if (tableEnd > content.size()) {
    refuse(out, DecodeFault::kMalformed,
           "the program headers end at byte " + decimalOf(tableEnd) +
               ", past the file's " + decimalOf(content.size()));
    return {};
  }
  std::vector<Elf32_Phdr> segments;
  for (uint32_t i = 0; i < header.e_phnum; ++i) {
    segments.push_back(readAt<Elf32_Phdr>(
        content, uint64_t{header.e_phoff} + uint64_t{i} * header.e_phentsize));
  }
  return segments;
}

// The section's name from the section-name table, or "" when the file gives
// none that can be read.
std::string sectionName(std::string_view content, const Elf32_Shdr &names,
                        uint32_t offset) {
  if (names.sh_type != SHT_STRTAB || offset >= names.sh_size) return {};
  const uint64_t start = uint64_t{names.sh_offset} + offset;
  const uint64_t end = std::min<uint64_t>(
      uint64_t{names.sh_offset} + names.sh_size, content.size());
  if (start >= end) return {};
  const std::string_view rest = content.substr(start, end - start);
  return std::string(rest.substr(0, std::min(rest.find('\0'), size_t{32})));
}

// Where a section's bytes go: its load address. A section that a loadable
// segment's file bytes hold is loaded where that segment is (p_paddr, where
// the linker puts initialised data for the startup code to copy); any other
// at its own address.
uint64_t loadAddress(const Elf32_Shdr &section,
                     const std::vector<Elf32_Phdr> &segments) {
  for (const Elf32_Phdr &segment : segments) {
    if (segment.p_type != PT_LOAD) continue;
    const uint64_t first = segment.p_offset;
    const uint64_t end = first + segment.p_filesz;
    if (section.sh_offset >= first &&
        uint64_t{section.sh_offset} + section.sh_size <= end) {
      return uint64_t{segment.p_paddr} + (section.sh_offset - first);
    }
  }
  return section.sh_addr;
}

// What a linker's output loads: the allocated sections with contents in
// the file (SHF_ALLOC, not SHT_NOBITS), at their load addresses. A segment
// that only holds the ELF and program headers has no section, and so gives
// no byte.
DecodedImage &placeSections(std::string_view content, const Elf32_Ehdr &header,
                            DecodedImage &out) {
  const std::vector<Elf32_Phdr> segments = programHeaders(content, header, out);
  if (!out.ok()) return out;
  if (header.e_shentsize < sizeof(Elf32_Shdr)) {
    refuse(out, DecodeFault::kMalformed,
           "section headers of " + decimalOf(header.e_shentsize) +
               " bytes, fewer than an ELF32 section header's " +
               decimalOf(sizeof(Elf32_Shdr)));
    return out;
  }
  const uint64_t tableEnd =
      uint64_t{header.e_shoff} + uint64_t{header.e_shnum} * header.e_shentsize;
  if (tableEnd > content.size()) {
    refuse(out, DecodeFault::kMalformed,
           "the section headers end at byte " + decimalOf(tableEnd) +
               ", past the file's " + decimalOf(content.size()) +
               ": the file may be truncated");
    return out;
  }
  const auto sectionAt = [&](uint32_t i) {
    return readAt<Elf32_Shdr>(
        content, uint64_t{header.e_shoff} + uint64_t{i} * header.e_shentsize);
  };
  const Elf32_Shdr names = header.e_shstrndx < header.e_shnum
                               ? sectionAt(header.e_shstrndx)
                               : Elf32_Shdr{};
  ImagePlacer placer(out);
  for (uint32_t i = 0; i < header.e_shnum; ++i) {
    const Elf32_Shdr section = sectionAt(i);
    if ((section.sh_flags & SHF_ALLOC) == 0 || section.sh_type == SHT_NOBITS ||
        section.sh_size == 0) {
      continue;
    }
    const std::string name = sectionName(content, names, section.sh_name);
    const std::string where =
        "section " + decimalOf(i) + (name.empty() ? "" : " (" + name + ")");
    const uint64_t end = uint64_t{section.sh_offset} + section.sh_size;
    if (end > content.size()) {
      refuse(out, DecodeFault::kMalformed,
             where + ": its bytes end at byte " + decimalOf(end) +
                 ", past the file's " + decimalOf(content.size()) +
                 ": the file may be truncated");
      return out;
    }
    const auto *bytes =
        reinterpret_cast<const uint8_t *>(content.data() + section.sh_offset);
    if (!placer.place(loadAddress(section, segments),
                      std::span<const uint8_t>(bytes, section.sh_size),
                      where)) {
      return out;
    }
  }
  return out;
}

// A file without section headers (a stripped or hand-made one): the
// loadable segments' file bytes (p_filesz of them, so .bss is not) at their
// physical addresses, less any bytes that are the ELF header or the program
// headers themselves, which a linker may map into the first segment.
void placeSegments(std::string_view content, const Elf32_Ehdr &header,
                   DecodedImage &out) {
  if (header.e_phnum == 0) {
    refuse(out, DecodeFault::kMalformed,
           "no program headers and no section headers: nothing to load");
    return;
  }
  const std::vector<Elf32_Phdr> segments = programHeaders(content, header, out);
  if (!out.ok()) return;
  const uint64_t headersEnd = std::max<uint64_t>(
      header.e_ehsize,
      uint64_t{header.e_phoff} + uint64_t{header.e_phnum} * header.e_phentsize);
  ImagePlacer placer(out);
  for (uint32_t i = 0; i < segments.size(); ++i) {
    const Elf32_Phdr &segment = segments[i];
    if (segment.p_type != PT_LOAD || segment.p_filesz == 0) continue;
    const std::string where = "program header " + decimalOf(i);
    const uint64_t end = uint64_t{segment.p_offset} + segment.p_filesz;
    if (end > content.size()) {
      refuse(out, DecodeFault::kMalformed,
             where + ": its bytes end at byte " + decimalOf(end) +
                 ", past the file's " + decimalOf(content.size()) +
                 ": the file may be truncated");
      return;
    }
    // The headers lie at the file's start: only a segment that starts
    // inside them holds any.
    const uint64_t first = segment.p_offset < headersEnd
                               ? std::min(headersEnd, end)
                               : uint64_t{segment.p_offset};
    const auto *bytes =
        reinterpret_cast<const uint8_t *>(content.data() + first);
    if (!placer.place(segment.p_paddr + (first - segment.p_offset),
                      std::span<const uint8_t>(bytes, end - first), where)) {
      return;
    }
  }
}

}  // namespace

DecodedImage decodeElf(std::string_view content) {
  DecodedImage out;
  if (content.size() < EI_NIDENT ||
      std::memcmp(content.data(), ELFMAG, SELFMAG) != 0) {
    refuse(out, DecodeFault::kMalformed, "no ELF magic at its start");
    return out;
  }
  const auto elfClass = static_cast<uint8_t>(content[EI_CLASS]);
  const auto data = static_cast<uint8_t>(content[EI_DATA]);
  // e_machine sits at the same offset in either class.
  const std::string machine = content.size() >= 20 && data == ELFDATA2LSB
                                  ? " for " + machineName(half(content, 18))
                                  : std::string();
  if (elfClass == ELFCLASS64) {
    refuse(out, DecodeFault::kForeign,
           "a 64-bit ELF file" + machine +
               "; an MSP430 program is a 32-bit ELF file");
    return out;
  }
  if (elfClass != ELFCLASS32) {
    refuse(out, DecodeFault::kMalformed,
           "unknown ELF class " + decimalOf(elfClass));
    return out;
  }
  if (data != ELFDATA2LSB) {
    refuse(out, DecodeFault::kForeign,
           data == ELFDATA2MSB ? "a big-endian ELF file; an MSP430 program "
                                 "is little-endian"
                               : "unknown ELF byte order " + decimalOf(data));
    return out;
  }
  if (content.size() < sizeof(Elf32_Ehdr)) {
    refuse(out, DecodeFault::kMalformed,
           "the ELF header is truncated (" + decimalOf(content.size()) +
               " bytes)");
    return out;
  }
  const auto header = readAt<Elf32_Ehdr>(content, 0);
  if (header.e_machine != EM_MSP430) {
    refuse(out, DecodeFault::kForeign,
           "an ELF file" + machine + ", not for the MSP430 (machine " +
               decimalOf(EM_MSP430) + ")");
    return out;
  }
  if (header.e_type != ET_EXEC) {
    refuse(out, DecodeFault::kMalformed,
           header.e_type == ET_REL
               ? "an object file, not a linked program: give the linker's "
                 "output"
               : "ELF type " + decimalOf(header.e_type) +
                     ", not an executable program");
    return out;
  }
  if (header.e_shnum != 0) return placeSections(content, header, out);
  placeSegments(content, header, out);
  return out;
}

}  // namespace vandrel::image::formats
