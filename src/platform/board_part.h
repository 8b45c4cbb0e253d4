// SPDX-License-Identifier: MIT
// Which MCU part the board carries: the registry's "part" property of the
// MCU node (NxDeviceTree:/arm-io/mcu0), else the described chip's widest
// map. A flash is checked against this part's memories before anything
// moves.
#pragma once

#include <string>

#include "common/part_table.h"

namespace vandrel::platform {

struct BoardPart {
  const parts::Part *part;  // nullptr: the registry names an unknown part
  std::string named;        // what the registry says, empty when nothing
};

BoardPart boardPart();

}  // namespace vandrel::platform
