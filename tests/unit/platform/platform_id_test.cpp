// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <optional>
#include <ostream>
#include <string>

#include "Vandrel.h"
#include "common/registry.h"
#include "support/temp_registry.h"

namespace {

using vandrel::test::TempRegistry;

std::string le(uint32_t value) {
  return {static_cast<char>(value), static_cast<char>(value >> 8),
          static_cast<char>(value >> 16), static_cast<char>(value >> 24)};
}

struct Case {
  const char *label;
  const char *rootName;
  // The bytes of board-rev; none: no such property.
  std::optional<std::string> boardRev;
  bool mcuNode;
  int id;
  // What follows the line "Regnet: root name: <rootName>".
  const char *lines;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const Case &c, std::ostream *out) { *out << c.label; }

class PlatformIdRoot : public testing::Test {
 protected:
  void TearDown() override {
    EXPECT_EQ(vandrel::common::registryLiveHandles(), 0u);
  }
  TempRegistry registry;
};

class PlatformId : public PlatformIdRoot,
                   public testing::WithParamInterface<Case> {};

std::string runProbe(int &id) {
  fflush(stdout);
  testing::internal::CaptureStdout();
  id = getHardwarePlatformId_regnet();
  fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

TEST_P(PlatformId, NamesTheBoardAndRevision) {
  const Case &c = GetParam();
  registry.writeRootName(c.rootName);
  registry.makeEntry("NxDeviceTree/arm-io");
  if (c.mcuNode) registry.makeEntry("NxDeviceTree/arm-io/mcu0");
  if (c.boardRev) {
    registry.writeProperty("NxDeviceTree/arm-io/mcu0", "board-rev",
                           *c.boardRev);
  }
  int id = -1;
  const std::string out = runProbe(id);
  EXPECT_EQ(id, c.id);
  EXPECT_EQ(out,
            "Regnet: root name: " + std::string(c.rootName) + "\n" + c.lines);
}

INSTANTIATE_TEST_SUITE_P(
    Boards, PlatformId,
    testing::Values(
        Case{"M40", "M40AP", le(15), true, 1, "M40 platform found\n"},
        Case{"R52Proto0", "R52AP", le(15), true, 2,
             "R52 platform found\nproto0\n"},
        Case{"R52Proto1", "R52AP", le(14), true, 3,
             "R52 platform found\nproto1\n"},
        Case{"R52Proto2", "R52AP", le(13), true, 4,
             "R52 platform found\nproto2\n"},
        Case{"R52Rev12", "R52AP", le(12), true, 5,
             "R52 platform found\nfinal hardware\n"},
        Case{"R52Rev8", "R52AP", le(8), true, 5,
             "R52 platform found\nfinal hardware\n"},
        // The revision would say proto0 if it were read.
        Case{"R52vBeforeR52", "R52vAP", le(15), true, 6,
             "R52v platform found\n"},
        Case{"R57Dev0A", "R57AP", le(15), true, 7,
             "R57 platform found\nDev0A\n"},
        Case{"R57Dev0B", "R57AP", le(14), true, 8,
             "R57 platform found\nDev0B\n"},
        Case{"R57Poc", "R57AP", le(8), true, 9, "R57 platform found\nPoc\n"},
        Case{"R57Rev3", "R57AP", le(3), true, 10,
             "R57 platform found\nfinal hardware\n"},
        Case{"R57Rev13", "R57AP", le(13), true, 10,
             "R57 platform found\nfinal hardware\n"},
        // Only the first word counts, and it is little-endian.
        Case{"R57LongProperty", "R57AP", le(15) + le(14), true, 7,
             "R57 platform found\nDev0A\n"},
        Case{"R57BigEndianBytes", "R57AP", std::string("\0\0\0\x0f", 4), true,
             10, "R57 platform found\nfinal hardware\n"},
        Case{"R52NoMcuNode", "R52AP", std::nullopt, false, 5,
             "R52 platform found\nNxRegistryEntryFromPath failed\n"},
        Case{"R57NoMcuNode", "R57AP", std::nullopt, false, 10,
             "R57 platform found\nNxRegistryEntryFromPath failed\n"},
        Case{"R52NoBoardRev", "R52AP", std::nullopt, true, 5,
             "R52 platform found\n"},
        Case{"R57NoBoardRev", "R57AP", std::nullopt, true, 10,
             "R57 platform found\n"},
        Case{"R57ShortBoardRev", "R57AP", std::string("\x0f\0", 2), true, 10,
             "R57 platform found\n"},
        Case{"R57EmptyBoardRev", "R57AP", std::string(), true, 10,
             "R57 platform found\n"},
        Case{"ShorterThanM40", "M4", le(15), true, 0, ""},
        Case{"ShorterThanR52", "R5", le(15), true, 0, ""},
        Case{"LowerCase", "r57ap", le(15), true, 0, ""},
        Case{"Unknown", "J42AP", le(15), true, 0, ""},
        Case{"Empty", "", le(15), true, 0, ""}),
    [](const testing::TestParamInfo<Case> &info) { return info.param.label; });

TEST_F(PlatformIdRoot, NoServicePlane) {
  registry.writeBoardRev(15);
  int id = -1;
  EXPECT_EQ(runProbe(id), "NxRegistryEntryFromPath failed\n");
  EXPECT_EQ(id, 0);
}

TEST_F(PlatformIdRoot, WithoutNamePropertyTheDirectoryNameMatchesNothing) {
  registry.makeEntry("NxService");
  registry.writeBoardRev(15);
  int id = -1;
  EXPECT_EQ(runProbe(id), "Regnet: root name: NxService\n");
  EXPECT_EQ(id, 0);
}

TEST_F(PlatformIdRoot, UnreadableName) {
  registry.makeEntry("NxService");
  registry.writeBoardRev(15);
  // A name that is no regular file cannot be read, even by root.
  ASSERT_EQ(mkfifo((registry.root() + "/NxService/name").c_str(), 0600), 0);
  int id = -1;
  EXPECT_EQ(runProbe(id), "NxRegistryEntryGetName failed\n");
  EXPECT_EQ(id, 0);
}

}  // namespace
