// SPDX-License-Identifier: MIT
// The bootstrap loader's frames as the tests build and read them, written
// apart from the library's frame layer and from the simulator's loader, so
// that each of them is checked against a third reading of the protocol.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace vandrel::test {

using Bytes = std::vector<uint8_t>;

// The inverted XOR of the even-offset bytes (low) and of the odd-offset
// bytes (high).
uint16_t loaderChecksum(const Bytes &bytes);

// A command frame 80 CMD L1 L2 AL AH LL LH data CKL CKH.
Bytes commandFrame(uint8_t command, uint16_t address, uint16_t lengthField,
                   const Bytes &data = {});
// A data frame 80 00 n n payload CKL CKH, as the loader answers a read.
Bytes dataFrame(const Bytes &payload);

// A data frame's parts as they came, right or wrong: a test of a fault looks
// at the part the fault changed.
struct DataFrameParts {
  uint8_t header = 0;  // 0x80 when right
  uint8_t second = 0;  // 0x00 when right
  uint8_t l1 = 0, l2 = 0;
  Bytes payload;
  uint16_t checksum = 0;  // as received: CKL | CKH << 8

  // Header 80 00, L1 = L2 = the payload's length, and a right checksum.
  bool valid() const;
  // What the checksum of the frame's other bytes is.
  uint16_t expectedChecksum() const;
};

// Splits `answer` into a data frame's parts; the payload is what stands
// between the four head bytes and the two checksum bytes. Nothing when the
// answer is shorter than six bytes.
std::optional<DataFrameParts> parseDataFrame(const Bytes &answer);

}  // namespace vandrel::test
