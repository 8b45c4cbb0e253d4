// SPDX-License-Identifier: MIT
// Information segment A as the factory leaves it on an F2xx: the chip's own
// calibration in the TLV structure of the MSP430F2xx family user's guide
// (SLAU144, "TLV Structure", table "Example SegmentA Structure").
#pragma once

#include <array>
#include <cstdint>

namespace sim {

using SegmentA = std::array<uint8_t, 64>;

// The factory contents of one chip, chosen by `seed`: a checksum word at
// 0x10C0, TAG_EMPTY at 0x10C2, the ADC12 and temperature constants under
// TAG_ADC12_1 at 0x10DA, TAG_EMPTY at 0x10EC and the DCO constants under
// TAG_DCO_30 at 0x10F6 (CALDCO/CALBC1 for 16, 12, 8 and 1 MHz at
// 0x10F8-0x10FF). Seeds 0 to 511 give 512 different 1 MHz constants.
SegmentA factorySegmentA(uint32_t seed);

// The guide's check: the word at 0x10C0 plus the XOR of the 31 words at
// 0x10C2-0x10FE is zero.
bool segmentAChecksumValid(const SegmentA &segment);

}  // namespace sim
