// SPDX-License-Identifier: MIT
#include "support/factory_calibration.h"

#include "segment_a.h"

namespace vandrel::test {

std::vector<uint8_t> factorySegmentA(uint32_t seed) {
  const sim::SegmentA s = sim::factorySegmentA(seed);
  return {s.begin(), s.end()};
}

uint8_t unwrittenByte(uint32_t address, uint32_t seed) {
  if (address < kSegmentAFirst || address >= kSegmentAEnd) return 0xFF;
  return sim::factorySegmentA(seed)[address - kSegmentAFirst];
}

}  // namespace vandrel::test
