#include "image/image_file.h"

#include <cstdio>

#include "Vandrel.h"
#include "common/unique_stream.h"
#include "image/image_check.h"
#include "image/image_refusal.h"

namespace vandrel::image {

namespace {

ImageRefusal gRefusal;

}  // namespace

const ImageRefusal &lastRefusal() { return gRefusal; }

void clearRefusal() { gRefusal = {}; }

void noteRefusal(int reason, int line, int64_t limit, int64_t value) {
  if (gRefusal.reason == 0) gRefusal = {reason, line, limit, value};
}

int readImageFile(const char *filename, const AddressWindow &window,
                  const ChunkTable &table) {
  const UniqueStream file = filename != nullptr
                                ? UniqueStream::openFile(filename, "rb")
                                : UniqueStream();
  FILE *fh = file.get();
  clearRefusal();
  if (!IMAGE_CHECK(fh != NULL)) {
    noteRefusal(kVandrelImageUnusable, 0);
    return kStatusFileError;
  }

  clearChunkTable(table);
  const int status = checkLineLengths(fh);
  if (status != kStatusSuccess) return status;
  return parseImage(fh, window, table);
}

}  // namespace vandrel::image
