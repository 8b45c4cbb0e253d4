// SPDX-License-Identifier: MIT
#include "image/formats/ti_txt_writer.h"

#include <cstdio>

#include "bsl/bsl_protocol.h"
#include "image/formats/text_records.h"

namespace vandrel::image::formats {

namespace {

constexpr uint32_t kValuesPerLine = 16;

}  // namespace

std::string formatTiTxt(const ImageBytes &image) {
  std::string text;
  for (const ImageBytes::Range &range : image.ranges()) {
    char head[16];
    std::snprintf(head, sizeof head, "@%04X\n", range.first);
    text += head;
    for (uint32_t address = range.first; address < range.end; ++address) {
      appendHexPairs(text, std::span(image.data() + address, 1));
      const bool lineEnds =
          (address - range.first) % kValuesPerLine == kValuesPerLine - 1 ||
          address + 1 == range.end;
      text += lineEnds ? '\n' : ' ';
    }
  }
  return text + "q\n";
}

std::vector<uint8_t> rawBytes(const ImageBytes &image) {
  const std::vector<ImageBytes::Range> ranges = image.ranges();
  if (ranges.empty()) return {};
  const uint32_t first = ranges.front().first;
  std::vector<uint8_t> bytes(ranges.back().end - first, bsl::kErasedByte);
  for (const ImageBytes::Range &range : ranges) {
    for (uint32_t address = range.first; address < range.end; ++address) {
      bytes[address - first] = image.at(address);
    }
  }
  return bytes;
}

}  // namespace vandrel::image::formats
