// SPDX-License-Identifier: MIT
#include "segment_a.h"

#include <cstddef>

namespace sim {
namespace {

// Tag values of the family guide's TLV table.
constexpr uint8_t kTagEmpty = 0xFE;
constexpr uint8_t kTagAdc12 = 0x08;
constexpr uint8_t kTagDco30 = 0x01;

// Offsets in the segment (address - 0x10C0).
constexpr size_t kFirstTag = 0x02;
constexpr size_t kAdcTag = 0x1A;
constexpr size_t kSecondEmptyTag = 0x2C;
constexpr size_t kDcoTag = 0x36;

uint16_t xorOfWords(const SegmentA &s) {
  uint16_t x = 0;
  for (size_t i = 2; i < s.size(); i += 2)
    x ^= static_cast<uint16_t>(s[i] | s[i + 1] << 8);
  return x;
}

void putWord(SegmentA &s, size_t offset, uint16_t value) {
  s[offset] = static_cast<uint8_t>(value);
  s[offset + 1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace

SegmentA factorySegmentA(uint32_t seed) {
  SegmentA s;
  s.fill(0xFF);
  s[kFirstTag] = kTagEmpty;
  s[kFirstTag + 1] = 0x16;
  s[kAdcTag] = kTagAdc12;
  s[kAdcTag + 1] = 0x10;
  s[kSecondEmptyTag] = kTagEmpty;
  s[kSecondEmptyTag + 1] = 0x08;
  s[kDcoTag] = kTagDco30;
  s[kDcoTag + 1] = 0x08;

  // An odd multiplier is a bijection on the low 9 bits: each seed below 512
  // has a 1 MHz setting of its own. The values stay in the ranges that
  // F23x0 parts ship with (RSEL 6-7 for 1 MHz, 13-15 for the faster ones).
  const uint32_t v = (seed * 0x9E37u + 0x41A5u) & 0x1FF;
  const uint32_t w = seed * 0x2545u + 0x3C6Eu;
  s[0x3E] = static_cast<uint8_t>(v);                // CALDCO_1MHZ
  s[0x3F] = static_cast<uint8_t>(0x86 + (v >> 8));  // CALBC1_1MHZ
  s[0x3C] = static_cast<uint8_t>(w >> 3);           // CALDCO_8MHZ
  s[0x3D] = 0x8D;                                   // CALBC1_8MHZ
  s[0x3A] = static_cast<uint8_t>(w >> 7);           // CALDCO_12MHZ
  s[0x3B] = 0x8E;                                   // CALBC1_12MHZ
  s[0x38] = static_cast<uint8_t>(w >> 11);          // CALDCO_16MHZ
  s[0x39] = 0x8F;                                   // CALBC1_16MHZ
  // Gain near 1.0 (0x8000), a small offset, the 1.5 V and 2.5 V reference
  // factors near 1.0 and the temperature readings at 30 and 85 degrees.
  const uint16_t adc[8] = {
      static_cast<uint16_t>(0x7FC0 + (w & 0x7F)),
      static_cast<uint16_t>((w >> 4) & 0x7),
      static_cast<uint16_t>(0x7F00 + ((w >> 5) & 0xFF)),
      static_cast<uint16_t>(0x0690 + ((w >> 9) & 0x3F)),
      static_cast<uint16_t>(0x07E0 + ((w >> 13) & 0x3F)),
      static_cast<uint16_t>(0x7F40 + ((w >> 2) & 0xFF)),
      static_cast<uint16_t>(0x03F0 + ((w >> 6) & 0x3F)),
      static_cast<uint16_t>(0x04B0 + ((w >> 10) & 0x3F)),
  };
  for (size_t i = 0; i < 8; ++i) putWord(s, kAdcTag + 2 + 2 * i, adc[i]);

  putWord(s, 0, static_cast<uint16_t>(-xorOfWords(s)));
  return s;
}

bool segmentAChecksumValid(const SegmentA &s) {
  const uint16_t word = static_cast<uint16_t>(s[0] | s[1] << 8);
  return static_cast<uint16_t>(word + xorOfWords(s)) == 0;
}

}  // namespace sim
