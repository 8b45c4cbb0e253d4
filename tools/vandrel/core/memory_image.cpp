// SPDX-License-Identifier: MIT
#include "core/memory_image.h"

#include <cstdio>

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

std::string MemoryImage::missingVectorBytes() const {
  std::string text;
  uint32_t address = kVectorTable;
  while (address < kAddressSpace) {
    if (known.test(address)) {
      ++address;
      continue;
    }
    const uint32_t first = address;
    while (address < kAddressSpace && !known.test(address)) ++address;
    char run[24];
    if (address - first == 1) {
      std::snprintf(run, sizeof run, "0x%04X", first);
    } else {
      std::snprintf(run, sizeof run, "0x%04X-0x%04X", first, address - 1);
    }
    if (!text.empty()) text += ", ";
    text += run;
  }
  return text;
}

}  // namespace vandrel::cli
