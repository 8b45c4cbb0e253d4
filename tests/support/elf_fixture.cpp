// SPDX-License-Identifier: MIT
#include "support/elf_fixture.h"

#include <cstring>

namespace vandrel::test {
namespace {

template <typename T>
void put(std::string &file, size_t offset, const T &value) {
  if (file.size() < offset + sizeof value) file.resize(offset + sizeof value);
  std::memcpy(file.data() + offset, &value, sizeof value);
}

// The layout is the same for both classes; only the field widths differ.
template <typename Ehdr, typename Phdr, typename Shdr>
std::string write(const ElfFixture &fixture, unsigned char elfClass) {
  const size_t count = fixture.segments.size();
  std::string names(1, '\0');
  std::vector<uint32_t> nameOffsets;
  for (size_t i = 0; i < count; ++i) {
    nameOffsets.push_back(static_cast<uint32_t>(names.size()));
    names += ".load" + std::to_string(i) + '\0';
  }
  const auto bssName = static_cast<uint32_t>(names.size());
  names += std::string(".bss") + '\0';
  const auto shstrtabName = static_cast<uint32_t>(names.size());
  names += std::string(".shstrtab") + '\0';

  std::string file;
  size_t offset = sizeof(Ehdr) + count * sizeof(Phdr);
  std::vector<size_t> dataOffsets;
  for (const ElfSegment &segment : fixture.segments) {
    dataOffsets.push_back(offset);
    file.resize(offset);
    file.append(segment.bytes.begin(), segment.bytes.end());
    offset = file.size();
  }
  const size_t namesOffset = offset;
  file += names;
  offset = (file.size() + 3) & ~size_t{3};

  // Sections: the null one, one per segment, a .bss for each segment with
  // memory beyond its bytes, .shstrtab.
  std::vector<Shdr> sections(1);
  for (size_t i = 0; i < count; ++i) {
    const ElfSegment &segment = fixture.segments[i];
    Shdr section{};
    section.sh_name = nameOffsets[i];
    section.sh_type = SHT_PROGBITS;
    section.sh_flags = SHF_ALLOC | SHF_EXECINSTR;
    section.sh_addr = segment.virtualAddress;
    section.sh_offset = dataOffsets[i];
    section.sh_size = segment.bytes.size();
    section.sh_addralign = 1;
    sections.push_back(section);
    if (segment.memorySize > segment.bytes.size()) {
      Shdr bss{};
      bss.sh_name = bssName;
      bss.sh_type = SHT_NOBITS;
      bss.sh_flags = SHF_ALLOC | SHF_WRITE;
      bss.sh_addr = segment.virtualAddress + segment.bytes.size();
      bss.sh_offset = dataOffsets[i] + segment.bytes.size();
      bss.sh_size = segment.memorySize - segment.bytes.size();
      bss.sh_addralign = 1;
      sections.push_back(bss);
    }
  }
  Shdr shstrtab{};
  shstrtab.sh_name = shstrtabName;
  shstrtab.sh_type = SHT_STRTAB;
  shstrtab.sh_offset = namesOffset;
  shstrtab.sh_size = names.size();
  shstrtab.sh_addralign = 1;
  sections.push_back(shstrtab);
  for (size_t i = 0; i < sections.size(); ++i) {
    put(file, offset + i * sizeof(Shdr), sections[i]);
  }

  Ehdr header{};
  std::memcpy(header.e_ident, ELFMAG, SELFMAG);
  header.e_ident[EI_CLASS] = elfClass;
  header.e_ident[EI_DATA] = ELFDATA2LSB;
  header.e_ident[EI_VERSION] = EV_CURRENT;
  header.e_type = fixture.type;
  header.e_machine = fixture.machine;
  header.e_version = EV_CURRENT;
  header.e_entry = count > 0 ? fixture.segments[0].virtualAddress : 0;
  header.e_phoff = sizeof(Ehdr);
  header.e_shoff = offset;
  header.e_ehsize = sizeof(Ehdr);
  header.e_phentsize = sizeof(Phdr);
  header.e_phnum = static_cast<uint16_t>(count);
  header.e_shentsize = sizeof(Shdr);
  header.e_shnum = static_cast<uint16_t>(sections.size());
  header.e_shstrndx = static_cast<uint16_t>(sections.size() - 1);
  put(file, 0, header);
  for (size_t i = 0; i < count; ++i) {
    const ElfSegment &segment = fixture.segments[i];
    Phdr program{};
    program.p_type = PT_LOAD;
    program.p_offset = dataOffsets[i];
    program.p_vaddr = segment.virtualAddress;
    program.p_paddr = segment.physicalAddress;
    program.p_filesz = segment.bytes.size();
    program.p_memsz =
        std::max<size_t>(segment.memorySize, segment.bytes.size());
    program.p_flags = PF_R | PF_X;
    program.p_align = 1;
    put(file, sizeof(Ehdr) + i * sizeof(Phdr), program);
  }
  return file;
}

}  // namespace

std::string elfFile(const ElfFixture &fixture) {
  if (fixture.elfClass == ELFCLASS64) {
    return write<Elf64_Ehdr, Elf64_Phdr, Elf64_Shdr>(fixture, ELFCLASS64);
  }
  return write<Elf32_Ehdr, Elf32_Phdr, Elf32_Shdr>(fixture, fixture.elfClass);
}

ElfSegment loadSegment(uint32_t address, std::vector<uint8_t> bytes) {
  ElfSegment segment;
  segment.physicalAddress = address;
  segment.virtualAddress = address;
  segment.memorySize = static_cast<uint32_t>(bytes.size());
  segment.bytes = std::move(bytes);
  return segment;
}

}  // namespace vandrel::test
