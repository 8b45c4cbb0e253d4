#include "image/image_file.h"

#include <cstdio>

#include "Vandrel.h"
#include "image/image_check.h"
#include "util/unique_stream.h"

namespace vandrel::image {

int readImageFile(const char *filename, const AddressWindow &window,
                  const ChunkTable &table) {
  // A FIFO or a device would block the open or stream without end.
  const UniqueStream file = filename != nullptr
                                ? UniqueStream::openFileWithoutWaiting(filename)
                                : UniqueStream();
  FILE *fh = file.get();
  if (!IMAGE_CHECK(fh != NULL)) return kStatusFileError;

  clearChunkTable(table);
  const int status = checkLineLengths(fh);
  if (status != kStatusSuccess) return status;
  return parseImage(fh, window, table);
}

}  // namespace vandrel::image
