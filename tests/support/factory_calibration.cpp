// SPDX-License-Identifier: MIT
#include "support/factory_calibration.h"

#include <gtest/gtest.h>

#include <cstdio>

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

std::string saveChip(const std::string &path,
                     const std::vector<uint8_t> &memory) {
  EXPECT_EQ(memory.size(), 0x10000u);
  FILE *f = std::fopen(path.c_str(), "wb");
  EXPECT_NE(f, nullptr) << path;
  if (f != nullptr) {
    std::fwrite(memory.data(), 1, memory.size(), f);
    std::fclose(f);
  }
  return path;
}

}  // namespace vandrel::test
