// SPDX-License-Identifier: MIT
#include "core/ti_txt_writer.h"

#include "core/image_format.h"

#include <cstdio>

namespace vandrel::cli {

namespace {

constexpr uint32_t kValuesPerLine = 16;

}  // namespace

std::string formatTiTxt(const MemoryImage &memory) {
  std::string text;
  for (const AddressRange &range : memory.ranges()) {
    char head[16];
    std::snprintf(head, sizeof head, "@%04X\n", range.first);
    text += head;
    for (uint32_t address = range.first; address < range.end; ++address) {
      char value[4];
      std::snprintf(value, sizeof value, "%02X", memory.bytes[address]);
      text += value;
      const bool lineEnds =
          (address - range.first) % kValuesPerLine == kValuesPerLine - 1 ||
          address + 1 == range.end;
      text += lineEnds ? '\n' : ' ';
    }
  }
  return text + "q\n";
}

std::vector<uint8_t> rawBytes(const MemoryImage &memory) {
  const std::vector<AddressRange> ranges = memory.ranges();
  if (ranges.empty()) return {};
  std::vector<uint8_t> bytes(ranges.back().end - ranges.front().first, kErased);
  for (const AddressRange &range : ranges) {
    for (uint32_t address = range.first; address < range.end; ++address) {
      bytes[address - ranges.front().first] = memory.bytes[address];
    }
  }
  return bytes;
}

bool wantsRawBytes(const std::string &path) {
  return formatForOutputName(path) == ImageFormat::kRaw;
}

}  // namespace vandrel::cli
