// SPDX-License-Identifier: MIT
// Writes an image as a TI-TXT file, which every flasher of the field reads
// back, or as its raw bytes. (The job's strict TI-TXT reader is
// image/ti_txt_parser.h.)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image/image_bytes.h"

namespace vandrel::image::formats {

// One "@ADDR" section per run, 16 upper-case values a line, the closing
// "q". An image without bytes gives the "q" line alone.
std::string formatTiTxt(const ImageBytes &image);

// The bytes from the lowest to the highest address given, holes as the
// erased 0xFF, so that offset 0 is the lowest address.
std::vector<uint8_t> rawBytes(const ImageBytes &image);

}  // namespace vandrel::image::formats
