// SPDX-License-Identifier: MIT
#include "platform/board_part.h"

#include "common/registry.h"

namespace vandrel::platform {

BoardPart boardPart() {
  BoardPart board{&parts::defaultPart(), {}};
  const common::EntryHandle mcu(
      common::registryEntryFromPath("NxDeviceTree:/arm-io/mcu0"));
  if (!mcu || !common::registryEntryGetText(mcu.get(), "part", board.named) ||
      board.named.empty()) {
    board.named.clear();
    return board;
  }
  board.part = parts::findPart(board.named);
  return board;
}

}  // namespace vandrel::platform
