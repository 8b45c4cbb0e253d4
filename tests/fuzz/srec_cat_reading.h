// SPDX-License-Identifier: MIT
// srec_cat's reading of a file, for the fuzz targets that compare a reader
// of ours with it: the bytes it finds at their addresses.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace vandrel::fuzz {

using ByteMap = std::map<uint32_t, uint8_t>;

// Runs srec_cat on the file, read as `inputFormat` ("-ti-txt", "-intel",
// "-motorola"), and parses its TI-TXT output. False when srec_cat refuses
// the input; aborts when srec_cat cannot be run.
bool srecCatReading(const std::string &path, const char *inputFormat,
                    ByteMap &bytes);

// A file of this process's own under $TMPDIR, named with `ending`.
std::string scratchPath(const char *ending);

// Writes the input there; aborts when that fails.
void writeScratch(const std::string &path, const uint8_t *data, size_t size);

}  // namespace vandrel::fuzz
