// SPDX-License-Identifier: MIT
// The transfer of an image of bytes (the exported VandrelImage): no text
// and no table of ten sections, as many runs as the image holds.
#pragma once

#include <cstdint>

#include "image/image_bytes.h"

namespace vandrel::image {

// Writes every byte `image` gives, in blocks of whole words as the loader
// writes them (a word the image gives one byte of gets the erased 0xFF
// beside it), with the transfer's log line, progress, events and statuses.
// The exported chunk table is not touched.
int transferImageBytes(int fd, const ImageBytes &image, uint32_t progressStart,
                       uint32_t progressRange);

}  // namespace vandrel::image
