#include "image/image_file.h"

#include <cstdio>
#include <memory>

#include "Vandrel.h"
#include "image/image_check.h"

namespace vandrel::image {

namespace {

struct FileCloser {
  void operator()(FILE *file) const { std::fclose(file); }
};

}  // namespace

int ReadImageFile(const char *filename, const AddressWindow &window,
                  const ChunkTable &table) {
  FILE *fh = filename != nullptr ? std::fopen(filename, "rb") : nullptr;
  if (!IMAGE_CHECK(fh != NULL)) return kStatusFileError;
  const std::unique_ptr<FILE, FileCloser> file(fh);

  ClearChunkTable(table);
  const int status = CheckLineLengths(fh);
  if (status != kStatusSuccess) return status;
  return ParseImage(fh, window, table);
}

}  // namespace vandrel::image
