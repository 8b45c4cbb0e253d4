#include "image/image_file.h"

#include <cstdio>

#include "Vandrel.h"
#include "image/image_check.h"
#include "util/unique_stream.h"

namespace vandrel::image {

int ReadImageFile(const char *filename, const AddressWindow &window,
                  const ChunkTable &table) {
  const UniqueStream file = filename != nullptr
                                ? UniqueStream::openFile(filename, "rb")
                                : UniqueStream();
  FILE *fh = file.get();
  if (!IMAGE_CHECK(fh != NULL)) return kStatusFileError;

  ClearChunkTable(table);
  const int status = CheckLineLengths(fh);
  if (status != kStatusSuccess) return status;
  return ParseImage(fh, window, table);
}

}  // namespace vandrel::image
