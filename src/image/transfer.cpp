// SPDX-License-Identifier: MIT
// The exported image transfer: the whole file is read and checked before
// the first block goes to the MCU, so a malformed file never half-flashes.
#include "image/transfer.h"

#include <string>

#include "Vandrel.h"
#include "image/block_sender.h"
#include "image/chunk_table.h"
#include "image/image_file.h"
#include "image/word_alignment.h"
#include "serial/serial_port.h"
#include "util/bound_data.h"
#include "util/export.h"

VANDREL_EXPORT_DATA(ImageChunk chunks[10]) = {};
// Zero at load like every process-wide variable; the flash job sets it to -1
// at the start of each run, and the transfer relies on that.
VANDREL_EXPORT_DATA(int32_t chunkIdx) = 0;

namespace vandrel::image {

using ChunkArray = ImageChunk[10];
VANDREL_BOUND_DATA(ChunkArray, chunks, ownChunks, boundChunks)
VANDREL_BOUND_DATA(int32_t, chunkIdx, ownChunkIdx, boundChunkIdx)

}  // namespace vandrel::image

namespace vandrel::image {

namespace {

// Reads, aligns and sends the table that the reader filled with `status`.
int sendTable(int fd, int status, const ChunkTable &table,
              uint32_t progressStart, uint32_t progressRange) {
  const ChunkBufferRelease release(table);
  if (status != kStatusSuccess) return status;
  if (alignSectionsToWords(table) != kStatusSuccess) return kStatusUnexpected;
  return sendChunks(fd, progressStart, progressRange);
}

}  // namespace

int transferImageText(int fd, std::string_view text, uint32_t addressOffset,
                      uint32_t minAddress, uint32_t maxAddress,
                      uint32_t progressStart, uint32_t progressRange) {
  const ChunkTable table = exportedChunkTable();
  clearChunkTable(table);
  ImageRefusal refusal;
  const int status =
      readImageText(text, AddressWindow{addressOffset, minAddress, maxAddress},
                    table, refusal);
  logRefusal(refusal);
  return sendTable(fd, status, table, progressStart, progressRange);
}

}  // namespace vandrel::image

VANDREL_EXPORT int transferMSP430TXTFile(
    int fd, const char *filename, uint32_t addressOffset, uint32_t minAddress,
    uint32_t maxAddress, uint32_t progressStart, uint32_t progressRange) {
  if (!VANDREL_PORT_OWNED(fd)) return kStatusNoPort;
  using namespace vandrel::image;

  const ChunkTable table = exportedChunkTable();
  const int status = readImageFile(
      filename, AddressWindow{addressOffset, minAddress, maxAddress}, table);
  // A file that did not open left the table alone: nothing to release.
  if (status == kStatusFileError) return status;
  return sendTable(fd, status, table, progressStart, progressRange);
}
