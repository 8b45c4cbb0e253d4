// SPDX-License-Identifier: MIT
// ELF files as an MSP430 toolchain links them: 32-bit, little-endian,
// machine EM_MSP430, an executable. What is flashed is what objcopy takes
// from it for a hex file: the allocated sections with contents (.text,
// .rodata, .data, the vectors; not .bss) at their load addresses, where the
// linker puts initialised data for the startup code to copy. A file without
// section headers gives its PT_LOAD segments' file bytes less the ELF and
// program headers. The headers are read against <elf.h>, with every offset
// checked against the file's size.
#pragma once

#include <string_view>

#include "image/formats/decoded_image.h"

namespace vandrel::image::formats {

// Refuses a 64-bit, big-endian or other machine's file naming what it is,
// a file that is no executable (an object file), headers or segments that
// lie outside the file, and sections or segments whose bytes overlap or fall
// outside 0x0000-0xFFFF, naming the section or program header.
DecodedImage decodeElf(std::string_view content);

}  // namespace vandrel::image::formats
