// SPDX-License-Identifier: MIT
// Intel HEX: ":LLAAAATT<data>CC" records, one a line. Read: data (00), end
// of file (01), extended segment (02) and linear (04) addresses; the start
// addresses (03, 05) are read and left with a note, as the MCU starts from
// its reset vector. Written: data records of 16 bytes and the end record;
// the 16-bit address space needs no extended address.
#pragma once

#include <string>
#include <string_view>

#include "image/formats/decoded_image.h"

namespace vandrel::image::formats {

// Refuses a wrong checksum, a record shorter or longer than its length
// byte says, an unknown record type, anything but blanks after the end
// record or no end record at all, and bytes that overlap or fall outside
// 0x0000-0xFFFF; each naming its line.
DecodedImage decodeIntelHex(std::string_view content);

std::string encodeIntelHex(const ImageBytes &image);

}  // namespace vandrel::image::formats
