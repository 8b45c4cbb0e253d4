// SPDX-License-Identifier: MIT
// The MCU's 64 KiB address space as an image gives it, or as a read-back
// found it: which bytes are known, and their values.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <string>
#include <vector>

namespace vandrel::cli {

inline constexpr uint32_t kAddressSpace = 0x10000;
inline constexpr uint32_t kVectorTable = 0xFFE0;  // 32 bytes to 0xFFFF
inline constexpr uint8_t kErased = 0xFF;

// A run of addresses, first to end (exclusive), end at most kAddressSpace.
struct AddressRange {
  uint32_t first = 0;
  uint32_t end = 0;
  bool operator==(const AddressRange &) const = default;
};

struct MemoryImage {
  std::array<uint8_t, kAddressSpace> bytes{};
  std::bitset<kAddressSpace> known;

  void set(uint32_t address, uint8_t value) {
    bytes[address] = value;
    known.set(address);
  }
  // The runs of known bytes, lowest first.
  std::vector<AddressRange> ranges() const;
  // The loader's password for an MCU that holds this image: the vector
  // table, holes as the erased value.
  std::array<uint8_t, 32> vectorTable() const;
  // The bytes of the vector table the image does not give, as
  // "0xFFE0-0xFFFD, 0xFFFF"; empty when it gives all 32. A password made
  // with holes is a guess, and a wrong guess may erase the flash.
  std::string missingVectorBytes() const;
};

}  // namespace vandrel::cli
