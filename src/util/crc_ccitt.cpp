// SPDX-License-Identifier: MIT
// CRC-16/IBM-3740 for clients; the loader's frames use their own checksum.
#include "Vandrel.h"
#include "util/export.h"

namespace {

// The routine uses these, not the exported names: a program's own `order`
// or `polynom` may take those names' place in the dynamic symbol table.
constexpr int kWidth = 16;
constexpr uint64_t kPolynomial = 0x1021;

}  // namespace

// `order` is an int: the width never needs more.
VANDREL_EXPORT_DATA(const int order) = kWidth;
VANDREL_EXPORT_DATA(const uint64_t polynom) = kPolynomial;

// Bit by bit, data bits entering at the top of the register, no augmenting
// zero bytes: the same result as any table-driven form.
VANDREL_EXPORT uint16_t crc_ccitt(const uint8_t *bytes, uint64_t count) {
  const uint32_t topBit = 1u << (kWidth - 1);
  uint32_t crc = 0xFFFF;
  // No buffer holds no bytes: the result has no room for a status.
  if (bytes == nullptr) count = 0;
  for (uint64_t i = 0; i < count; ++i) {
    for (uint32_t mask = 0x80; mask != 0; mask >>= 1) {
      const bool registerBit = (crc & topBit) != 0;
      const bool dataBit = (bytes[i] & mask) != 0;
      crc = (crc << 1) & 0xFFFF;
      if (registerBit != dataBit) crc ^= static_cast<uint32_t>(kPolynomial);
    }
  }
  return static_cast<uint16_t>(crc);
}
