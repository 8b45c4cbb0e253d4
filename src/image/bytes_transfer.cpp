// SPDX-License-Identifier: MIT
#include "image/bytes_transfer.h"

#include <vector>

#include "Vandrel.h"
#include "image/block_sender.h"

namespace vandrel::image {

namespace {

constexpr uint8_t kErased = 0xFF;

}  // namespace

int transferImageBytes(int fd, const ImageBytes &image, uint32_t progressStart,
                       uint32_t progressRange) {
  // Runs are maximal, so two runs never share a word: a run widened to
  // whole words programs each word once, and 0xFF leaves the flash it
  // does not give erased.
  const std::vector<ImageBytes::Range> runs = image.ranges();
  std::vector<std::vector<uint8_t>> buffers;
  buffers.reserve(runs.size());
  std::vector<ImageChunk> sections;
  sections.reserve(runs.size());
  for (const ImageBytes::Range &run : runs) {
    const uint32_t first = run.first & ~1u;
    const uint32_t end = (run.end + 1) & ~1u;
    std::vector<uint8_t> &bytes = buffers.emplace_back(end - first, kErased);
    for (uint32_t at = run.first; at < run.end; ++at) {
      bytes[at - first] = image.at(at);
    }
    sections.push_back(
        {first, static_cast<uint32_t>(bytes.size()), bytes.data()});
  }
  int32_t index = -1;
  return sendSections(fd, sections, index, progressStart, progressRange);
}

}  // namespace vandrel::image
