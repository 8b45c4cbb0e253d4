#include "core/memory_image.h"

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

}  // namespace vandrel::cli
