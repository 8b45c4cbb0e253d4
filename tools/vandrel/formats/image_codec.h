// SPDX-License-Identifier: MIT
// One entry for every format: reading a file's bytes into memory, writing
// memory as a file's bytes.
#pragma once

#include <string>
#include <string_view>

#include "core/image_format.h"
#include "core/memory_image.h"
#include "formats/decoded_image.h"

namespace vandrel::cli {

// Intel HEX, S-record or ELF. TI-TXT is read by the library's own reader
// (image_reader.h), so that the client sees an image as the job does; raw
// bytes carry no address and are not read.
DecodedImage decodeImage(ImageFormat format, std::string_view content);

// The file's bytes for memory read from the MCU; `outputName` picks the
// S-record address width (.s28, .s37).
std::string encodeImage(ImageFormat format, const MemoryImage &memory,
                        const std::string &outputName);

}  // namespace vandrel::cli
