// SPDX-License-Identifier: MIT
// Motorola S-records: "S<type><count><address><data><checksum>", one a
// line. Read: the header (S0), data with 16-, 24- and 32-bit addresses
// (S1, S2, S3), the record counts (S5, S6, checked against the data
// records) and the ends (S7, S8, S9; their start address is left, as the MCU
// starts from its reset vector). Written: a header, 16-byte data records of
// the address width asked for, the count and the matching end.
#pragma once

#include <string>
#include <string_view>

#include "image/formats/decoded_image.h"

namespace vandrel::image::formats {

// Refuses a wrong checksum, a record shorter or longer than its count says,
// the reserved S4, a count record that disagrees with the data records,
// anything after the end record, a file that ends after data records with
// neither a count nor an end record (cut short), and
// bytes that overlap or fall outside 0x0000-0xFFFF; each naming its line.
DecodedImage decodeSrecord(std::string_view content);

// addressBytes 2 (S1/S9), 3 (S2/S8) or 4 (S3/S7).
std::string encodeSrecord(const ImageBytes &image, int addressBytes = 2);

}  // namespace vandrel::image::formats
