// SPDX-License-Identifier: MIT
// ELF files for tests, written from scratch against <elf.h>: an executable
// with one PT_LOAD segment per entry, each also a section (so that objcopy,
// which works on sections, reads it), and a .bss section for a segment's
// memory beyond its file bytes. The class, byte order and machine can be
// set to make files that must be refused.
#pragma once

#include <elf.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vandrel::test {

struct ElfSegment {
  uint32_t physicalAddress = 0;  // where the bytes are flashed
  uint32_t virtualAddress = 0;   // where the program sees them
  std::vector<uint8_t> bytes;    // p_filesz of them
  uint32_t memorySize = 0;       // p_memsz; at least bytes.size()
};

struct ElfFixture {
  std::vector<ElfSegment> segments;
  uint16_t machine = EM_MSP430;
  unsigned char elfClass = ELFCLASS32;
  uint16_t type = ET_EXEC;
};

// The file's bytes.
std::string elfFile(const ElfFixture &fixture);

// A segment whose virtual address is its physical one and whose memory
// size is its file size.
ElfSegment loadSegment(uint32_t address, std::vector<uint8_t> bytes);

}  // namespace vandrel::test
