// SPDX-License-Identifier: MIT
// The bytes an image gives, by address over the loader's 16-bit space: what
// the job surveyed, and what read-back compares the MCU with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vandrel::image {

inline constexpr uint32_t kAddressSpace = 0x10000;

class ImageBytes {
 public:
  ImageBytes() : value_(kAddressSpace, 0), given_(kAddressSpace, false) {}

  void set(uint32_t address, uint8_t value) {
    if (address >= kAddressSpace) return;
    if (!given_[address]) ++count_;
    given_[address] = true;
    value_[address] = value;
  }
  bool given(uint32_t address) const {
    return address < kAddressSpace && given_[address];
  }
  uint8_t at(uint32_t address) const { return value_[address]; }
  // The values by address: a run's bytes lie in a row from its first.
  const uint8_t *data() const { return value_.data(); }
  size_t count() const { return count_; }
  void clear() { *this = ImageBytes(); }

  struct Range {
    uint32_t first;
    uint32_t end;  // one past the last
  };
  // The runs of given addresses, lowest first.
  std::vector<Range> ranges() const;

 private:
  std::vector<uint8_t> value_;
  std::vector<bool> given_;
  size_t count_ = 0;
};

}  // namespace vandrel::image
