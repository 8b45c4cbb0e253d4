// SPDX-License-Identifier: MIT
#include "image/block_sender.h"

#include <algorithm>

#include "Vandrel.h"
#include "bsl/bsl_protocol.h"
#include "image/chunk_table.h"
#include "util/events.h"

namespace vandrel::image {

namespace {

// A block is as large as one loader frame takes.
constexpr uint32_t kMaxBlockLength = bsl::kMaxDataLength;
constexpr int kAttemptsPerBlock = 3;

enum class BlockResult { kWritten, kLineLost, kRefused };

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
  uint32_t sent = 0;
  for (index = 0; index < static_cast<int32_t>(sections.size()); ++index) {
    const ImageChunk &chunk = sections[index];
    for (uint32_t offset = 0; offset < chunk.length;) {
      const uint32_t blockLength =
          std::min(chunk.length - offset, kMaxBlockLength);
      const auto address = static_cast<uint16_t>(chunk.address + offset);
      switch (sendBlock(fd, address, chunk.data + offset,
                        static_cast<int>(blockLength))) {
        case BlockResult::kWritten:
          break;
        case BlockResult::kLineLost:
          return status;
        case BlockResult::kRefused:
          return kStatusDeviceError;
      }
      offset += blockLength;
      sent += blockLength;
      reportWritten(address, blockLength, sent, total);
      reportProgress(
          static_cast<int>(progressStart + sent * progressRange / total));
    }
  }
  return kStatusSuccess;
}

}  // namespace vandrel::image
