// SPDX-License-Identifier: MIT
// Reads a TI-TXT image into the chunk table: "@" lines open sections, data
// lines of hexadecimal byte values fill them, a "q" line ends the image.
//
// The reader is strict, so that a typo is refused instead of shifting bytes
// that verification, which reads the image the same way, could not catch:
// - a data line is byte values of one or two hex digits (either case),
//   separated by blanks (spaces, tabs), which may also lead or trail;
// - an address line is "@" and 1 to 4 hex digits, trailing blanks allowed;
// - the closing line is "q", trailing blanks allowed; nothing after it is
//   read but the lengths of its lines;
// - lines end in LF, CR or CR LF, and empty lines are skipped;
// - anything else (another character on a line, a NUL byte, a byte order
//   mark, a file that ends without "q") refuses the whole file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "image/chunk_table.h"
#include "image/image_refusal.h"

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

// Checks the length of every line of the text, "q" or not, so that a file
// with a line too long is refused before parsing. Returns kStatusSuccess,
// or kStatusBadLength with `refusal` filled.
int checkLineLengths(std::string_view text, ImageRefusal &refusal);

// Parses the text into `table`, opening entries from table.index + 1 on.
// Returns kStatusSuccess, or the transfer's status: a refusal of the file
// fills `refusal` and logs nothing (logRefusal does), while a failed
// allocation logs its check and leaves `refusal` empty. Every byte stays at
// the address the file gives it, so sections may start and end at odd
// addresses; buffers allocated before a failure stay in the table for the
// caller to release.
int parseImage(std::string_view text, const AddressWindow &window,
               const ChunkTable &table, ImageRefusal &refusal);

}  // namespace vandrel::image
