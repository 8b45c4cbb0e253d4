// SPDX-License-Identifier: MIT
// The host at the loader's pace, against the strict simulator: it keeps
// the turnaround, tries a lost sync again, heals a block that the loader
// programmed half before refusing it, and writes the vector table last, so
// that a write cut short leaves no reset vector behind.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/cli_process.h"
#include "support/e2e_run.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"
#include "support/ti_txt_images.h"

namespace vandrel::test {
namespace {

// 1000 bytes at 0xC000 (four blocks) and a vector table whose reset vector
// points there, listed first in the file, as some toolchains write it.
std::vector<ImageSection> vectorsFirstImage() {
  std::vector<uint8_t> vectors = patternBytes(32, 7);
  vectors[30] = 0x00;
  vectors[31] = 0xC0;
  return {{0xFFE0, vectors}, {0xC000, patternBytes(1000, 8)}};
}

testing::AssertionResult holds(const std::vector<uint8_t> &flash,
                               const std::vector<ImageSection> &sections) {
  if (flash.size() != 0x10000) return testing::AssertionFailure() << "no dump";
  for (const ImageSection &s : sections) {
    for (size_t i = 0; i < s.bytes.size(); ++i) {
      if (flash[s.address + i] != s.bytes[i]) {
        return testing::AssertionFailure()
               << "at 0x" << std::hex << s.address + i;
      }
    }
  }
  return testing::AssertionSuccess();
}

class LoaderPace : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.empty());
    ASSERT_TRUE(writeTiTxt(image_, sections_));
  }
  TempDir temp_{"vandrel-pace"};
  const std::string &dir_ = temp_.path();
  const std::vector<ImageSection> sections_ = vectorsFirstImage();
  const std::string image_ = dir_ + "/image.txt";
};

struct HealCase {
  const char *name;
  std::vector<std::string> simArgs;
  const char *traced;  // the fault's own trace line
  const char *logged;  // a line the host's healing logs; nullptr: none
};

void PrintTo(const HealCase &c, std::ostream *os) { *os << c.name; }

class HostHeals : public LoaderPace,
                  public testing::WithParamInterface<HealCase> {};

// The whole job succeeds against the strict loader (default turnaround,
// online programming); none of the host's characters came too soon.
TEST_P(HostHeals, AndTheJobEndsWritten) {
  const HealCase &c = GetParam();
  SimProcess sim(c.simArgs);
  const ClientRecord run = runE2eClient(
      {"--image", image_, "--device", sim.devicePath()}, sim.registryDir());
  const std::string trace = sim.trace();
  const std::vector<uint8_t> flash = sim.stop();
  ASSERT_TRUE(run.finished) << run.dump();
  EXPECT_EQ(run.status, 0) << run.dump();
  EXPECT_TRUE(holds(flash, sections_));
  EXPECT_NE(trace.find(c.traced), std::string::npos) << trace;
  EXPECT_EQ(trace.find(" missed: it started"), std::string::npos) << trace;
  if (c.logged != nullptr) {
    bool found = false;
    for (const std::string &line : run.logs) {
      found = found || line.find(c.logged) != std::string::npos;
    }
    EXPECT_TRUE(found) << run.dump();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, HostHeals,
    testing::Values(
        HealCase{"NoFault", {}, "loader started", nullptr},
        // The line's own pace, where the turnaround is timed on the wire.
        HealCase{"Realtime", {"--realtime"}, "loader started", nullptr},
        // The first answer to a sync never reaches the host, while the
        // loader waits for the frame: the host ends that wait and its next
        // try is answered.
        HealCase{"FirstSyncAnswerLost",
                 {"--fault", "drop-tx:1"},
                 "tx dropped 90 (fault)",
                 nullptr},
        // The first sync reaches the loader garbled, and it waits on: the
        // host's next try, after a flush, is answered.
        HealCase{"FirstSyncLost",
                 {"--fault", "corrupt-rx:1"},
                 "rx corrupted 80 to 7F (fault)",
                 nullptr},
        // A byte of the first data block flipped on the wire: the loader
        // programs it before the checksum tells, no retry can set its bits
        // again, and only an erase of the segment lets it be written.
        // Bytes reaching the MCU before it: syncs and frames of the loader
        // version probe (11), password (43), its confirming read (11), baud
        // rate (11), chip id (11), version (11), segment A's read (11), the
        // erase of main memory (11), then the block's sync (1), head (8) and
        // four data bytes.
        HealCase{"BlockProgrammedWrong",
                 {"--fault", "corrupt-rx:144"},
                 "the block was programmed before its checksum was known",
                 "refused three times: erasing 0xC000-0xC1FF and writing it "
                 "again (1 of 2)"}),
    [](const auto &info) { return std::string(info.param.name); });

class InterruptedWrite : public LoaderPace,
                         public testing::WithParamInterface<int> {};

// The line goes away after the N-th acknowledged block: the blocks of the
// vector table, which the file lists first, have not been written, so no
// application starts from a half-written image, and the final line says
// so.
TEST_P(InterruptedWrite, LeavesNoResetVector) {
  const int blocks = GetParam();
  SimProcess sim({"--fault", "hangup:" + std::to_string(blocks)});
  CliProcess cli({"--image", image_, "--device", sim.devicePath()},
                 sim.registryDir());
  const std::optional<int> exitCode = cli.finish(std::chrono::seconds(60));
  const std::vector<uint8_t> flash = sim.stop();
  ASSERT_TRUE(exitCode) << cli.output();
  EXPECT_NE(*exitCode, 0);
  ASSERT_EQ(flash.size(), 0x10000u);
  for (uint32_t a = 0xFFE0; a < 0x10000; ++a) {
    ASSERT_EQ(flash[a], 0xFF) << "at 0x" << std::hex << a;
  }
  // The blocks written before the line went, at their own addresses.
  const std::vector<uint8_t> &code = sections_[1].bytes;
  for (int i = 0; i < blocks * 250; ++i) {
    ASSERT_EQ(flash[0xC000 + i], code[i]) << i;
  }
  EXPECT_NE(cli.finalLine().find("the image is partly written (" +
                                 std::to_string(blocks * 250) +
                                 " bytes), without a reset vector: no "
                                 "application starts"),
            std::string::npos)
      << cli.output();
}

INSTANTIATE_TEST_SUITE_P(AfterBlocks, InterruptedWrite,
                         testing::Values(1, 2, 4));

}  // namespace
}  // namespace vandrel::test
