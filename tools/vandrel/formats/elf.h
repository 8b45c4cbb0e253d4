// SPDX-License-Identifier: MIT
// ELF files as an MSP430 toolchain links them: 32-bit, little-endian,
// machine EM_MSP430, an executable. What is flashed are the PT_LOAD
// segments' file bytes (p_filesz of them, so .bss is not) at their physical
// addresses, where the linker puts initialised data for the startup code to
// copy. Only the ELF header and the program headers are read, against
// <elf.h>, with every offset checked against the file's size.
#pragma once

#include <string_view>

#include "formats/decoded_image.h"

namespace vandrel::cli {

// Refuses a 64-bit, big-endian or other machine's file naming what it is,
// a file that is no executable (an object file), headers or segments that
// lie outside the file, and segments whose bytes overlap or fall outside
// 0x0000-0xFFFF, naming the program header.
DecodedImage decodeElf(std::string_view content);

}  // namespace vandrel::cli
