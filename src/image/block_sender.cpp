// SPDX-License-Identifier: MIT
#include "image/block_sender.h"

#include <algorithm>
#include <vector>

#include "Vandrel.h"
#include "bsl/bsl_protocol.h"
#include "bsl/segment_erase.h"
#include "common/part_table.h"
#include "image/chunk_table.h"
#include "util/events.h"

namespace vandrel::image {

namespace {

// A block is as large as one loader frame takes.
constexpr uint32_t kMaxBlockLength = bsl::kMaxDataLength;
constexpr int kAttemptsPerBlock = 3;
// How often a refused block's segments are erased and written again before
// the transfer gives up.
constexpr int kHealRounds = 2;
// The region a heal erases and writes again is cut on these bounds: a main
// flash segment, and the larger information segment (128 bytes on the F1xx,
// two of the F2xx's 64), so that every byte the erase touches is written
// again whichever part it is.
constexpr uint32_t kInfoHealUnit = 128;
// Erase segment commands are sent at this step inside information memory,
// the smallest segment of any part; in main flash once per segment.
constexpr uint32_t kInfoEraseStep = 64;

enum class BlockResult { kWritten, kLineLost, kRefused };

struct Block {
  uint16_t address;
  const uint8_t *bytes;
  uint32_t length;
  int32_t entry;  // its chunk table entry
  uint32_t end() const { return uint32_t{address} + length; }
  bool holdsVectors() const {
    return end() > parts::kVectorTable.first &&
           address <= parts::kVectorTable.last;
  }
};

void reportWritten(uint32_t address, uint32_t count, uint32_t done,
                   uint32_t total) {
  if (!events::wanted()) return;
  VandrelEvent event = events::make(kVandrelEventBytesWritten);
  event.address = address;
  event.count = count;
  event.done = done;
  event.total = total;
  events::send(event);
}

BlockResult sendBlock(int fd, uint16_t address, const uint8_t *bytes,
                      int count) {
  for (int attempt = 0; attempt < kAttemptsPerBlock; ++attempt) {
    const int status = SendData(fd, address, bytes, count);
    if (status == kStatusSuccess) return BlockResult::kWritten;
    // A silent or broken line will not come back for a repeated block.
    if (status == kStatusTimeout || status == kStatusIoError) {
      return BlockResult::kLineLost;
    }
  }
  return BlockResult::kRefused;
}

// Every block in the chunk table's order, cut as the loader's frames take
// them; the blocks that hold a byte of the vector table after all others,
// in their own order. A job cut short then never leaves a reset vector
// into a partly written application: what the reset after the job starts
// is either the whole image or nothing.
std::vector<Block> blocksInWritingOrder(std::span<const ImageChunk> sections) {
  std::vector<Block> blocks;
  for (int32_t entry = 0; entry < static_cast<int32_t>(sections.size());
       ++entry) {
    const ImageChunk &chunk = sections[static_cast<size_t>(entry)];
    for (uint32_t offset = 0; offset < chunk.length;) {
      const uint32_t length = std::min(chunk.length - offset, kMaxBlockLength);
      blocks.push_back({static_cast<uint16_t>(chunk.address + offset),
                        chunk.data + offset, length, entry});
      offset += length;
    }
  }
  std::stable_partition(blocks.begin(), blocks.end(),
                        [](const Block &b) { return !b.holdsVectors(); });
  return blocks;
}

struct Region {
  uint32_t first;
  uint32_t end;  // one past the last
  uint32_t eraseStep;
};

// The flash a heal of `block` erases: whole segments around it.
Region healRegion(const Block &block) {
  const bool info = block.address < 0x1100;
  const uint32_t unit = info ? kInfoHealUnit : parts::kMainSegment;
  const uint32_t first = block.address / unit * unit;
  const uint32_t end = (block.end() + unit - 1) / unit * unit;
  return {first, end, info ? kInfoEraseStep : parts::kMainSegment};
}

// The loader programs a data block as its bytes arrive, so a block refused
// for its checksum may be half written already, and no retry can set the
// bits it cleared back to 1. Erasing the segments it touches and writing
// again what the transfer has put there so far (the blocks up to and
// including `failed`, in writing order) undoes that. Segment A, the
// factory's calibration on the F2xx, is never erased for it.
BlockResult heal(int fd, const std::vector<Block> &blocks, size_t failed) {
  const Region region = healRegion(blocks[failed]);
  if (region.first < parts::kSegmentA.last + 1 &&
      parts::kSegmentA.first < region.end) {
    logMessage(
        "The block at 0x%04X was refused three times; it shares information "
        "segment A (the factory calibration), which is not erased to write "
        "it again\n",
        blocks[failed].address);
    return BlockResult::kRefused;
  }
  for (int round = 1; round <= kHealRounds; ++round) {
    logMessage(
        "The block at 0x%04X was refused three times: erasing 0x%04X-0x%04X "
        "and writing it again (%d of %d)\n",
        blocks[failed].address, region.first, region.end - 1, round,
        kHealRounds);
    bool erased = true;
    for (uint32_t a = region.first; a < region.end && erased;
         a += region.eraseStep) {
      const int status = bsl::eraseSegment(fd, static_cast<uint16_t>(a));
      if (status == kStatusTimeout || status == kStatusIoError) {
        return BlockResult::kLineLost;
      }
      erased = status == kStatusSuccess;
    }
    if (!erased) continue;
    BlockResult result = BlockResult::kWritten;
    for (size_t i = 0; i <= failed && result == BlockResult::kWritten; ++i) {
      const Block &b = blocks[i];
      const uint32_t first = std::max<uint32_t>(b.address, region.first);
      const uint32_t end = std::min(b.end(), region.end);
      if (first >= end) continue;
      result = sendBlock(fd, static_cast<uint16_t>(first),
                         b.bytes + (first - b.address),
                         static_cast<int>(end - first));
    }
    if (result != BlockResult::kRefused) return result;
  }
  return BlockResult::kRefused;
}

// A vector block that could not be written leaves its segments erased, so
// that no half-programmed reset vector starts a partly written image.
void eraseVectorsGivenUp(int fd, const Block &block) {
  if (!block.holdsVectors()) return;
  const Region region = healRegion(block);
  for (uint32_t a = region.first; a < region.end; a += region.eraseStep) {
    if (bsl::eraseSegment(fd, static_cast<uint16_t>(a)) != kStatusSuccess) {
      return;
    }
  }
}

}  // namespace

int sendChunks(int fd, uint32_t progressStart, uint32_t progressRange) {
  ImageChunk(&chunks)[kChunkCount] = boundChunks();
  int32_t &chunkIdx = boundChunkIdx();
  return sendSections(fd, chunks, chunkIdx, progressStart, progressRange);
}

int sendSections(int fd, std::span<const ImageChunk> sections, int32_t &index,
                 uint32_t progressStart, uint32_t progressRange) {
  uint32_t total = 0;
  for (const auto &chunk : sections) total += chunk.length;
  logMessage("Total bytes to write: %d\n", static_cast<int>(total));
  reportWritten(0, 0, 0, total);

  // The transfer's status until every block is written; a lost line ends
  // it with this value as it stands.
  const int status = kStatusFatal;
  const std::vector<Block> blocks = blocksInWritingOrder(sections);
  uint32_t sent = 0;
  index = 0;
  for (size_t i = 0; i < blocks.size(); ++i) {
    const Block &block = blocks[i];
    index = block.entry;
    BlockResult result = sendBlock(fd, block.address, block.bytes,
                                   static_cast<int>(block.length));
    if (result == BlockResult::kRefused) result = heal(fd, blocks, i);
    switch (result) {
      case BlockResult::kWritten:
        break;
      case BlockResult::kLineLost:
        return status;
      case BlockResult::kRefused:
        eraseVectorsGivenUp(fd, block);
        return kStatusDeviceError;
    }
    sent += block.length;
    reportWritten(block.address, block.length, sent, total);
    reportProgress(
        static_cast<int>(progressStart + sent * progressRange / total));
  }
  index = static_cast<int32_t>(sections.size());
  return kStatusSuccess;
}

}  // namespace vandrel::image
