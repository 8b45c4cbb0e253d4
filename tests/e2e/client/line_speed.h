// SPDX-License-Identifier: MIT
// Reads a terminal's input and output speed as the driver holds them.
#pragma once

#include <cstdint>

namespace vandrel::e2e {

struct LineSpeed {
  uint32_t input = 0;
  uint32_t output = 0;
  bool operator==(const LineSpeed &) const = default;
};

// False when the descriptor is no terminal or the request fails.
bool readLineSpeed(int fd, LineSpeed &speed);

}  // namespace vandrel::e2e
