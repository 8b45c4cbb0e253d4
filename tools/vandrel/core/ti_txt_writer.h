// SPDX-License-Identifier: MIT
// Writes memory read from the MCU as a file: TI-TXT, which every flasher of
// the field reads back, or the raw bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/memory_image.h"

namespace vandrel::cli {

// One "@ADDR" section per run of known bytes, 16 upper-case values a line,
// the closing "q". Nothing known gives the "q" line alone.
std::string formatTiTxt(const MemoryImage &memory);

// The bytes from the lowest to the highest known address, holes as 0xFF
// (the erased value), so that offset 0 is the lowest address read.
std::vector<uint8_t> rawBytes(const MemoryImage &memory);

// True for a file name that ends in ".bin" (any case): raw bytes.
bool wantsRawBytes(const std::string &path);

}  // namespace vandrel::cli
