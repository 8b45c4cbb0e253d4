// Reads an image file as the flash job reads it, for verification and for
// the password of read and info.
#pragma once

#include <string>

#include "core/memory_image.h"

namespace vandrel::cli {

// Reads a TI-TXT file through the library (VandrelReadImage), so that the
// client sees every byte exactly where the job writes it. `status` is the
// library's status (0 when read); on a failure the image is empty and
// `error` says why in words. Bytes outside the 16-bit space are a failure.
MemoryImage readTiTxtImage(const std::string &path, int &status,
                           std::string &error);

}  // namespace vandrel::cli
