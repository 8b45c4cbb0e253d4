// SPDX-License-Identifier: MIT
// Shared by the image tests: throw-away image files and the blocks that a
// scripted loader received.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "support/scripted_loader.h"
#include "support/temp_dir.h"

namespace vandrel::test {

// One data block as the loader received it.
struct Block {
  uint16_t address;
  Bytes bytes;
  bool operator==(const Block &) const = default;
};

inline std::ostream &operator<<(std::ostream &out, const Block &block) {
  char head[16];
  snprintf(head, sizeof head, "@%04X:", block.address);
  out << head;
  for (uint8_t byte : block.bytes) {
    char hex[4];
    snprintf(hex, sizeof hex, " %02X", byte);
    out << hex;
  }
  return out;
}

// The RX data blocks among the frames a loader received, each checked for a
// valid frame.
inline std::vector<Block> dataBlocks(const ScriptedLoader &loader) {
  std::vector<Block> blocks;
  for (const auto &frame : loader.frames()) {
    EXPECT_TRUE(frame.checksumValid && frame.lengthsAgree);
    EXPECT_EQ(frame.command, 0x12);
    EXPECT_EQ(frame.lengthField, frame.data.size());
    blocks.push_back(Block{frame.address, frame.data});
  }
  return blocks;
}

}  // namespace vandrel::test
