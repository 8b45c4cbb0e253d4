// One entry for every format the client writes: memory read from the MCU
// as a file's bytes.
#pragma once

#include <string>

#include "core/image_format.h"
#include "core/memory_image.h"

namespace vandrel::cli {

// The file's bytes for memory read from the MCU; `outputName` picks the
// S-record address width (.s28, .s37).
std::string encodeImage(ImageFormat format, const MemoryImage &memory,
                        const std::string &outputName);

}  // namespace vandrel::cli
