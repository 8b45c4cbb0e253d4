// SPDX-License-Identifier: MIT
#include "image/chunk_table.h"

#include <cstdlib>
#include <cstring>

#include "image/image_check.h"

namespace vandrel::image {

namespace {

// Room for a few data lines before the first growth.
constexpr size_t kInitialCapacity = 256;
// A section never holds more than the 32-bit length field can count.
constexpr size_t kMaxCapacity = UINT32_MAX;

}  // namespace

ChunkTable exportedChunkTable() {
  return ChunkTable{boundChunks(), boundChunkIdx()};
}

void clearChunkTable(const ChunkTable &table) {
  for (auto &chunk : table.entries) chunk = ImageChunk{};
}

void releaseChunkBuffers(const ChunkTable &table) {
  for (auto &chunk : table.entries) {
    std::free(chunk.data);
    chunk.data = nullptr;
  }
}

bool ChunkBuffers::open(int32_t index) {
  ImageChunk &chunk = entries_[static_cast<size_t>(index)];
  chunk.length = 0;
  chunk.data = static_cast<uint8_t *>(std::malloc(kInitialCapacity));
  capacity_[static_cast<size_t>(index)] =
      chunk.data != nullptr ? kInitialCapacity : 0;
  return chunk.data != nullptr;
}

bool ChunkBuffers::append(int32_t index, const uint8_t *bytes, size_t count) {
  ImageChunk &chunk = entries_[static_cast<size_t>(index)];
  size_t &capacity = capacity_[static_cast<size_t>(index)];
  const size_t needed = static_cast<size_t>(chunk.length) + count;
  if (needed > capacity) {
    size_t grown = capacity < kInitialCapacity ? kInitialCapacity : capacity;
    while (grown < needed) grown *= 2;
    if (grown > kMaxCapacity) grown = kMaxCapacity;
    // A section that would outgrow its length field is refused like a
    // failed allocation.
    void *tmp =
        needed <= kMaxCapacity ? std::realloc(chunk.data, grown) : nullptr;
    if (!IMAGE_CHECK(tmp != NULL)) return false;
    chunk.data = static_cast<uint8_t *>(tmp);
    capacity = grown;
  }
  if (count != 0) std::memcpy(chunk.data + chunk.length, bytes, count);
  chunk.length = static_cast<uint32_t>(needed);
  return true;
}

}  // namespace vandrel::image
