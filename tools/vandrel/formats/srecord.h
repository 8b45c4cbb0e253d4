// Motorola S-records written from memory read back: a header, 16-byte data
// records of the address width asked for, the count and the matching end.
// The library reads the format (VandrelImageLoad).
#pragma once

#include <string>

#include "core/memory_image.h"

namespace vandrel::cli {

// addressBytes 2 (S1/S9), 3 (S2/S8) or 4 (S3/S7).
std::string encodeSrecord(const MemoryImage &memory, int addressBytes = 2);
// The address width an output name asks for: ".s28" 3, ".s37" 4, else 2.
int srecordAddressBytesFor(const std::string &path);

}  // namespace vandrel::cli
