// The process-wide table of image sections and the growth of their buffers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "Vandrel.h"

namespace vandrel::image {

inline constexpr int32_t kChunkCount = 10;

// Sets every entry of the table to zero, without releasing anything.
void clearChunkTable();

// Releases every section buffer of the table and forgets its pointer;
// addresses and lengths stay as they are.
void releaseChunkBuffers();

// Capacities of the table's buffers during one transfer. Buffers grow
// geometrically, so that a section of n lines costs O(log n) reallocations
// instead of one per line.
class ChunkBuffers {
 public:
  // Gives entry `index` an empty buffer. False when it cannot be allocated.
  bool open(int32_t index);
  // Appends `count` bytes to entry `index`. When the buffer cannot grow it
  // logs the check and returns false; the entry keeps its previous buffer
  // and length.
  bool append(int32_t index, const uint8_t *bytes, size_t count);

 private:
  std::array<size_t, kChunkCount> capacity_{};
};

}  // namespace vandrel::image
