#include "image_reader.h"

#include <Vandrel.h>

#include "core/image_file.h"
#include "image/chunk_table.h"
#include "image/image_file.h"

namespace vandrel::cli {

MemoryImage readTiTxtImage(const std::string &path, int &status,
                           std::string &error) {
  std::array<ImageChunk, image::kChunkCount> entries{};
  int32_t index = -1;
  const image::ChunkTable table{entries, index};
  // Every address is taken, so that a byte past 0xFFFF is seen, not dropped.
  status = image::readImageFile(path.c_str(),
                                image::AddressWindow{0, 0, UINT32_MAX}, table);
  const image::ChunkBufferRelease release(table);
  MemoryImage image;
  if (status != kStatusSuccess) {
    // A directory opens and fails at its first read: say what it is.
    if (const std::string why = whyUnusable(path); !why.empty()) {
      error = path + " " + why;
    } else if (status == kStatusFileError) {
      error = path + " cannot be opened";
    } else {
      error = path + " is not a TI-TXT image the library can write";
    }
    return image;
  }
  for (const ImageChunk &chunk : entries) {
    for (uint32_t i = 0; i < chunk.length; ++i) {
      const uint64_t address = uint64_t{chunk.address} + i;
      if (address >= kAddressSpace) {
        status = kStatusUnexpected;
        error = path + " has bytes outside 0x0000-0xFFFF";
        return MemoryImage{};
      }
      image.set(static_cast<uint32_t>(address), chunk.data[i]);
    }
  }
  return image;
}

}  // namespace vandrel::cli
