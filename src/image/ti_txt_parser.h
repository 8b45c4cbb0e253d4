// Reads a TI-TXT image into the chunk table: "@" lines open sections, data
// lines of hexadecimal byte values fill them, a "q" line ends the image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "image/chunk_table.h"

namespace vandrel::image {

// The most values a data line may hold; a longer line is refused.
inline constexpr size_t kMaxLineValues = 49;

// Which data lines are taken: those whose first byte's address, plus
// addressOffset (wrapping at 2^32), lies in [minAddress, maxAddress].
struct AddressWindow {
  uint32_t addressOffset;
  uint32_t minAddress;
  uint32_t maxAddress;
};

// Reads the whole file, "q" or not, and fails with kStatusBadLength when a
// line is too long, so that a malformed file is refused before parsing. The
// file is left at its end.
int checkLineLengths(FILE *file);

// Parses the file from its start into `table`, opening entries from
// table.index + 1 on. Returns kStatusSuccess or the transfer's status. Every
// byte stays at the address the file gives it, so sections may start and end
// at odd addresses; buffers allocated before a failure stay in the table for
// the caller to release.
int parseImage(FILE *file, const AddressWindow &window,
               const ChunkTable &table);

}  // namespace vandrel::image
