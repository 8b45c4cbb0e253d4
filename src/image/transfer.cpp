// The exported image transfer: the whole file is read and checked before
// the first block goes to the MCU, so a malformed file never half-flashes.
#include <cstdio>

#include "Vandrel.h"
#include "image/block_sender.h"
#include "image/chunk_table.h"
#include "image/ti_txt_parser.h"
#include "util/check.h"
#include "util/export.h"
#include "util/unique_stream.h"

VANDREL_EXPORT_DATA(ImageChunk chunks[10]) = {};
// Zero at load like every process-wide variable; the flash job sets it to -1
// at the start of each run, and the transfer relies on that.
VANDREL_EXPORT_DATA(int32_t chunkIdx) = 0;

namespace {

// Releases the section buffers when the transfer ends, on every path.
struct ChunkBufferRelease {
  ~ChunkBufferRelease() { vandrel::image::ReleaseChunkBuffers(); }
};

}  // namespace

VANDREL_EXPORT int transferMSP430TXTFile(
    int fd, const char *filename, uint32_t addressOffset, uint32_t minAddress,
    uint32_t maxAddress, uint32_t progressStart, uint32_t progressRange) {
  using namespace vandrel::image;

  const vandrel::UniqueStream file =
      filename != nullptr ? vandrel::UniqueStream::openFile(filename, "rb")
                          : vandrel::UniqueStream();
  FILE *fh = file.get();
  if (!VANDREL_CHECK(fh != NULL)) return kStatusFileError;

  ClearChunkTable();
  const ChunkBufferRelease release;

  int status = CheckLineLengths(fh);
  if (status != kStatusSuccess) return status;
  status = ParseImage(fh, AddressWindow{addressOffset, minAddress, maxAddress});
  if (status != kStatusSuccess) return status;
  return SendChunks(fd, progressStart, progressRange);
}
