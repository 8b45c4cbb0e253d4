// SPDX-License-Identifier: MIT
// The loader's erase segment command, which the library uses inside the
// image transfer only: no export of its own.
#pragma once

#include <cstdint>

namespace vandrel::bsl {

// Erases the flash segment that holds `address` (erase segment, LL 0x02
// with the flash controller's key 0xA5 in LH). Needs an unlocked loader.
// Returns a status; the frame layer's checks are logged as for any command.
int eraseSegment(int fd, uint16_t address);

}  // namespace vandrel::bsl
