#include "memory_image.h"

#include <Vandrel.h>

#include "image/chunk_table.h"
#include "image/image_file.h"

namespace vandrel::cli {

std::vector<AddressRange> MemoryImage::ranges() const {
  std::vector<AddressRange> runs;
  for (uint32_t address = 0; address < kAddressSpace; ++address) {
    if (!known.test(address)) continue;
    if (!runs.empty() && runs.back().end == address) {
      runs.back().end = address + 1;
    } else {
      runs.push_back({address, address + 1});
    }
  }
  return runs;
}

std::array<uint8_t, 32> MemoryImage::vectorTable() const {
  std::array<uint8_t, 32> table{};
  for (uint32_t i = 0; i < table.size(); ++i) {
    const uint32_t address = kVectorTable + i;
    table[i] = known.test(address) ? bytes[address] : kErased;
  }
  return table;
}

MemoryImage readTiTxtImage(const std::string &path, int &status,
                           std::string &error) {
  std::array<ImageChunk, image::kChunkCount> entries{};
  int32_t index = -1;
  const image::ChunkTable table{entries, index};
  // Every address is taken, so that a byte past 0xFFFF is seen, not dropped.
  status = image::ReadImageFile(path.c_str(),
                                image::AddressWindow{0, 0, UINT32_MAX}, table);
  const image::ChunkBufferRelease release(table);
  MemoryImage image;
  if (status == kStatusFileError) {
    error = "cannot open " + path;
    return image;
  }
  if (status != kStatusSuccess) {
    error = path + " is not a TI-TXT image the library can write";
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
