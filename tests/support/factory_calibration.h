// SPDX-License-Identifier: MIT
// What a simulated chip was made with outside any image: erased flash, and
// in information segment A the factory calibration of its --chip-seed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vandrel::test {

inline constexpr uint32_t kSegmentAFirst = 0x10C0;
inline constexpr uint32_t kSegmentAEnd = 0x1100;
// The simulator's default --chip-seed.
inline constexpr uint32_t kDefaultChipSeed = 1;

// The 64 bytes of segment A that the simulator writes for `seed`.
std::vector<uint8_t> factorySegmentA(uint32_t seed = kDefaultChipSeed);

// The byte a chip of `seed` holds at `address` where no image wrote one.
uint8_t unwrittenByte(uint32_t address, uint32_t seed = kDefaultChipSeed);

// Writes a chip's 64 KiB of memory to `path` for the simulator's --load;
// returns the path.
std::string saveChip(const std::string &path,
                     const std::vector<uint8_t> &memory);

}  // namespace vandrel::test
