// SPDX-License-Identifier: MIT
#include "image/image_bytes.h"

namespace vandrel::image {

std::vector<ImageBytes::Range> ImageBytes::ranges() const {
  std::vector<Range> runs;
  for (uint32_t address = 0; address < kAddressSpace; ++address) {
    if (!given_[address]) continue;
    if (!runs.empty() && runs.back().end == address) {
      ++runs.back().end;
    } else {
      runs.push_back({address, address + 1});
    }
  }
  return runs;
}

}  // namespace vandrel::image
