// SPDX-License-Identifier: MIT
// The part table: names as boards and users spell them, the flash of each
// part at its edges, and the refusals cut where what lives there changes.
#include "common/part_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vandrel::parts::AddressRange;
using vandrel::parts::findPart;

TEST(PartTable, FindsAPartHoweverItIsSpelled) {
  for (const char *name : {"F2350", "f2350", "MSP430F2350", "msp430f2350"}) {
    const auto *part = findPart(name);
    ASSERT_NE(part, nullptr) << name;
    EXPECT_STREQ(part->name, "F2350");
  }
  for (const char *name : {"", "F236", "F23500", "MSP430", "2350"}) {
    EXPECT_EQ(findPart(name), nullptr) << name;
  }
  EXPECT_STREQ(vandrel::parts::defaultPart().name, "F2370");
}

struct Edge {
  const char *part;
  uint32_t address;
  bool flash;
};

TEST(PartTable, FlashIsInformationMemoryAndMainFlash) {
  for (const Edge &e :
       {Edge{"F2330", 0xDFFF, false}, Edge{"F2330", 0xE000, true},
        Edge{"F2330", 0xFFFF, true}, Edge{"F2370", 0x7FFF, false},
        Edge{"F2370", 0x8000, true}, Edge{"F2370", 0x0FFF, false},
        Edge{"F2370", 0x1000, true}, Edge{"F2370", 0x10FF, true},
        Edge{"F2370", 0x1100, false}, Edge{"F149", 0x1100, true},
        Edge{"G2955", 0x20FF, false}, Edge{"G2955", 0x2100, true}}) {
    EXPECT_EQ(vandrel::parts::isFlash(*findPart(e.part), e.address), e.flash)
        << e.part << " 0x" << std::hex << e.address;
  }
}

TEST(PartTable, RefusalsAreCutWhereWhatLivesThereChanges) {
  // Runs out of order, one of them adjacent to another, one in flash.
  const std::vector<AddressRange> runs = {
      {0x8000, 0x80FF}, {0x0220, 0x0A0F}, {0x0118, 0x021F}};
  std::vector<std::string> described;
  for (const auto &refusal :
       vandrel::parts::refuseOutsideFlash(*findPart("F2370"), runs)) {
    described.push_back(vandrel::parts::describe(refusal));
  }
  EXPECT_EQ(described,
            (std::vector<std::string>{
                "0x0118-0x011F: the 16-bit peripheral registers",
                "0x0120-0x0121: the watchdog control register",
                "0x0122-0x0127: the 16-bit peripheral registers",
                "0x0128-0x012D: the flash controller's registers",
                "0x012E-0x01FF: the 16-bit peripheral registers",
                "0x0200-0x021F: the loader's stack and variables",
                "0x0220-0x09FF: RAM, which a flash does not keep (a .data "
                "section's run address is not its load address)",
                "0x0A00-0x0A0F: not memory on an F2370"}));
}

}  // namespace
