// SPDX-License-Identifier: MIT
#include "formats/elf.h"

#include <elf.h>

#include <cstring>

namespace vandrel::cli {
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
      return std::string(row.name) + " (machine " + std::to_string(machine) +
             ")";
    }
  }
  return "machine " + std::to_string(machine);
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
           "unknown ELF class " + std::to_string(elfClass));
    return out;
  }
  if (data != ELFDATA2LSB) {
    refuse(out, DecodeFault::kForeign,
           data == ELFDATA2MSB
               ? "a big-endian ELF file; an MSP430 program "
                 "is little-endian"
               : "unknown ELF byte order " + std::to_string(data));
    return out;
  }
  if (content.size() < sizeof(Elf32_Ehdr)) {
    refuse(out, DecodeFault::kMalformed,
           "the ELF header is truncated (" + std::to_string(content.size()) +
               " bytes)");
    return out;
  }
  const auto header = readAt<Elf32_Ehdr>(content, 0);
  if (header.e_machine != EM_MSP430) {
    refuse(out, DecodeFault::kForeign,
           "an ELF file" + machine + ", not for the MSP430 (machine " +
               std::to_string(EM_MSP430) + ")");
    return out;
  }
  if (header.e_type != ET_EXEC) {
    refuse(out, DecodeFault::kMalformed,
           header.e_type == ET_REL
               ? "an object file, not a linked program: give the linker's "
                 "output"
               : "ELF type " + std::to_string(header.e_type) +
                     ", not an executable program");
    return out;
  }
  if (header.e_phnum == 0) {
    refuse(out, DecodeFault::kMalformed, "no program headers: nothing to load");
    return out;
  }
  if (header.e_phentsize < sizeof(Elf32_Phdr)) {
    refuse(out, DecodeFault::kMalformed,
           "program headers of " + std::to_string(header.e_phentsize) +
               " bytes, fewer than an ELF32 program header's " +
               std::to_string(sizeof(Elf32_Phdr)));
    return out;
  }
  const uint64_t tableEnd =
      uint64_t{header.e_phoff} + uint64_t{header.e_phnum} * header.e_phentsize;
  if (tableEnd > content.size()) {
    refuse(out, DecodeFault::kMalformed,
           "the program headers end at byte " + std::to_string(tableEnd) +
               ", past the file's " + std::to_string(content.size()));
    return out;
  }
  ImagePlacer placer(out);
  for (uint32_t i = 0; i < header.e_phnum; ++i) {
    const auto segment = readAt<Elf32_Phdr>(
        content, uint64_t{header.e_phoff} + uint64_t{i} * header.e_phentsize);
    if (segment.p_type != PT_LOAD || segment.p_filesz == 0) continue;
    const std::string where = "program header " + std::to_string(i);
    const uint64_t end = uint64_t{segment.p_offset} + segment.p_filesz;
    if (end > content.size()) {
      refuse(out, DecodeFault::kMalformed,
             where + ": its bytes end at byte " + std::to_string(end) +
                 ", past the file's " + std::to_string(content.size()) +
                 ": the file may be truncated");
      return out;
    }
    const auto *bytes =
        reinterpret_cast<const uint8_t *>(content.data() + segment.p_offset);
    if (!placer.place(segment.p_paddr,
                      std::span<const uint8_t>(bytes, segment.p_filesz),
                      where)) {
      return out;
    }
  }
  return out;
}

}  // namespace vandrel::cli
