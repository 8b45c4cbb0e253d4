// Intel HEX written from memory read back: data records of 16 bytes and
// the end record; the 16-bit address space needs no extended address. The
// library reads the format (VandrelImageLoad).
#pragma once

#include <string>

#include "core/memory_image.h"

namespace vandrel::cli {

std::string encodeIntelHex(const MemoryImage &memory);

}  // namespace vandrel::cli
