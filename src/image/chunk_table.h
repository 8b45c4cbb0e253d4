// SPDX-License-Identifier: MIT
// Tables of image sections and the growth of their buffers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "Vandrel.h"

namespace vandrel::image {

inline constexpr int32_t kChunkCount = 10;

// A table of sections and the index of the one being filled: the exported
// `chunks` with `chunkIdx` for the transfer, or a private pair, so that an
// image can be read and judged without touching what clients see.
struct ChunkTable {
  std::span<ImageChunk, kChunkCount> entries;
  int32_t &index;
};

// The exported `chunks` and `chunkIdx` as the library's own code reaches
// them (util/bound_data.h), whatever a program defines under their names.
ImageChunk (&boundChunks())[kChunkCount];
int32_t &boundChunkIdx();

// The exported table and index.
ChunkTable exportedChunkTable();

// Sets every entry of the table to zero, without releasing anything.
void clearChunkTable(const ChunkTable &table);

// Releases every section buffer of the table and forgets its pointer;
// addresses and lengths stay as they are.
void releaseChunkBuffers(const ChunkTable &table);

// Releases a table's buffers when it goes out of scope, on every path.
class ChunkBufferRelease {
 public:
  explicit ChunkBufferRelease(const ChunkTable &table) : table_(table) {}
  ~ChunkBufferRelease() { releaseChunkBuffers(table_); }
  ChunkBufferRelease(const ChunkBufferRelease &) = delete;
  ChunkBufferRelease &operator=(const ChunkBufferRelease &) = delete;

 private:
  ChunkTable table_;
};

// Capacities of a table's buffers during one read. Buffers grow
// geometrically, so that a section of n lines costs O(log n) reallocations
// instead of one per line.
class ChunkBuffers {
 public:
  explicit ChunkBuffers(std::span<ImageChunk, kChunkCount> entries)
      : entries_(entries) {}
  // Gives entry `index` an empty buffer. False when it cannot be allocated.
  bool open(int32_t index);
  // Appends `count` bytes to entry `index`. When the buffer cannot grow it
  // logs the check and returns false; the entry keeps its previous buffer
  // and length.
  bool append(int32_t index, const uint8_t *bytes, size_t count);

 private:
  std::span<ImageChunk, kChunkCount> entries_;
  std::array<size_t, kChunkCount> capacity_{};
};

}  // namespace vandrel::image
