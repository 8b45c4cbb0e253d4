// SPDX-License-Identifier: MIT
// Writes the chunk table to the MCU through the loader, block by block.
#pragma once

#include <cstdint>
#include <span>

#include "Vandrel.h"

namespace vandrel::image {

// Logs the total, then sends every entry in blocks of at most 250 bytes,
// with up to three attempts per block, reporting progress after each block.
// Returns kStatusSuccess, kStatusFatal when the line timed out or failed,
// or kStatusDeviceError when a block was refused three times.
int sendChunks(int fd, uint32_t progressStart, uint32_t progressRange);
// The same for any list of sections, with `index` holding the one being
// sent as chunkIdx does for the table.
int sendSections(int fd, std::span<const ImageChunk> sections, int32_t &index,
                 uint32_t progressStart, uint32_t progressRange);

}  // namespace vandrel::image
