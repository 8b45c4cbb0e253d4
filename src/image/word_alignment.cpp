// SPDX-License-Identifier: MIT
#include "image/word_alignment.h"

#include <array>
#include <cstdlib>
#include <cstring>

#include "bsl/bsl_protocol.h"
#include "image/image_check.h"

namespace vandrel::image {

namespace {

using bsl::kErasedByte;

// Which ends of an entry were filled with kErasedByte by the alignment.
struct FilledEnds {
  bool head = false;
  bool tail = false;
};

// Widens one entry to whole words. Returns false after the logged check when
// the wider buffer cannot be had; the entry then keeps its own.
bool widen(ImageChunk &chunk, FilledEnds &filled) {
  filled.head = chunk.address % 2 != 0;
  filled.tail = (chunk.address + chunk.length) % 2 != 0;
  if (!filled.head && !filled.tail) return true;
  const size_t length = size_t{chunk.length} + filled.head + filled.tail;
  // A wider section than the length field counts is refused like a failed
  // allocation.
  void *tmp = length <= UINT32_MAX ? std::malloc(length) : nullptr;
  if (!IMAGE_CHECK(tmp != NULL)) return false;
  auto *data = static_cast<uint8_t *>(tmp);
  if (filled.head) data[0] = kErasedByte;
  std::memcpy(data + filled.head, chunk.data, chunk.length);
  if (filled.tail) data[length - 1] = kErasedByte;
  std::free(chunk.data);
  chunk.data = data;
  chunk.address -= filled.head;
  chunk.length = static_cast<uint32_t>(length);
  return true;
}

}  // namespace

int alignSectionsToWords(const ChunkTable &table) {
  std::array<FilledEnds, kChunkCount> filled{};
  for (size_t i = 0; i < table.entries.size(); ++i) {
    ImageChunk &chunk = table.entries[i];
    if (chunk.length == 0 || chunk.data == nullptr) continue;
    if (!widen(chunk, filled[i])) return kStatusUnexpected;
  }

  // A word that one entry ends in and another starts in: the first gets the
  // second's byte, and the second starts one word later. The sections may
  // stand in the file in either order.
  for (size_t i = 0; i < table.entries.size(); ++i) {
    if (!filled[i].tail) continue;
    ImageChunk &ending = table.entries[i];
    const uint32_t lastWord = ending.address + ending.length - 2;
    for (size_t j = 0; j < table.entries.size(); ++j) {
      ImageChunk &starting = table.entries[j];
      if (j == i || !filled[j].head || starting.address != lastWord) continue;
      ending.data[ending.length - 1] = starting.data[1];
      std::memmove(starting.data, starting.data + 2, starting.length - 2);
      starting.length -= 2;
      starting.address += 2;
      filled[i].tail = false;
      filled[j].head = false;
      break;
    }
  }
  return kStatusSuccess;
}

}  // namespace vandrel::image
