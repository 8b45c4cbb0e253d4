// SPDX-License-Identifier: MIT
// The client's side of keeping information segment A: what `info` says of
// it, `flash --password` for a chip that holds an image no job here wrote,
// --calibration-belongs for a kept copy, and images that write segment A.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "support/cli_process.h"
#include "support/factory_calibration.h"
#include "support/paths.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"
#include "support/ti_txt_images.h"

namespace vandrel::test {
namespace {

using Args = std::vector<std::string>;
using Bytes = std::vector<uint8_t>;

struct CliResult {
  std::optional<int> exitCode;
  std::string output, finalLine;
};

class CliCalibration : public testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }

  // Every simulator of a test on one device path: one board, one record.
  std::string device() const { return dir_ + "/board0"; }
  Args simArgs(Args more = {}) const {
    Args args = {"--link", device()};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  // One vandrel command on the board, as its own process.
  CliResult client(const SimProcess &sim, Args args) {
    args.insert(args.end(), {"--device", device()});
    CliProcess cli(args, sim.registryDir());
    CliResult r;
    r.exitCode = cli.finish(std::chrono::seconds(60));
    r.output = cli.output();
    r.finalLine = cli.finalLine();
    return r;
  }
  // A chip that holds `image` and this seed's factory segment A (or an
  // erased one), as another tool left it.
  std::string chipHolding(const std::string &image, bool segmentAErased) {
    std::string error;
    const auto reference = readWithSrecCat(image, dir_, error);
    EXPECT_TRUE(reference) << error;
    Bytes memory(0x10000, 0xFF);
    if (!segmentAErased) {
      const Bytes own = factorySegmentA();
      std::copy(own.begin(), own.end(), memory.begin() + kSegmentAFirst);
    }
    for (uint32_t a = 0; reference && a < 0x10000; ++a)
      if (reference->defined[a]) memory[a] = reference->bytes[a];
    return saveChip(dir_ + "/chip.bin", memory);
  }

  TempDir temp_{"vandrel-cli-calibration"};
  const std::string &dir_ = temp_.path();
};

// The board's record is the password of the board the adapter flashed
// last: a new, factory-fresh board on the same adapter holds 32 x 0xFF.
// --blank-chip says so and keeps the new chip's own calibration; without it
// the record's password is wrong for the new chip, which loses its segment
// A, and the job says so instead of succeeding.
TEST_F(CliCalibration, ANewBoardOnTheSameAdapterIsFlashedAsABlankChip) {
  {
    SimProcess first(simArgs());
    const CliResult r = client(first, {"--image", sampleImage()});
    ASSERT_EQ(r.exitCode, 0) << r.output;
  }
  {
    SimProcess second(simArgs({"--chip-seed", "7"}));
    const CliResult r =
        client(second, {"--image", sampleImage(), "--blank-chip"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    const Bytes flash = second.stop();
    ASSERT_EQ(flash.size(), 0x10000u);
    for (uint32_t a = kSegmentAFirst; a < kSegmentAFirst + 64; ++a) {
      ASSERT_EQ(flash[a], unwrittenByte(a, 7)) << "at 0x" << std::hex << a;
    }
  }
  {
    SimProcess third(simArgs({"--chip-seed", "8"}));
    const CliResult r = client(third, {"--image", sampleImage()});
    EXPECT_EQ(r.exitCode, 27) << r.output;
    EXPECT_NE(r.finalLine.find("--blank-chip"), std::string::npos)
        << r.finalLine;
  }
  SimProcess fourth(simArgs());
  const CliResult both = client(
      fourth,
      {"--image", sampleImage(), "--blank-chip", "--password", sampleImage()});
  EXPECT_EQ(both.exitCode, 2) << both.output;
  EXPECT_EQ(fourth.trace().find("rx frame"), std::string::npos)
      << "a frame went out";
}

TEST_F(CliCalibration, InfoSaysWhetherSegmentAIsWholeAndACopyIsKept) {
  SimProcess sim(simArgs());
  const CliResult before = client(sim, {"info"});
  EXPECT_EQ(before.exitCode, 0) << before.output;
  EXPECT_NE(before.output.find("information segment A: no copy is kept"),
            std::string::npos)
      << before.output;
  // A blank chip's password is 32 x 0xFF: an image of that table.
  const std::string blank = dir_ + "/blank-table.txt";
  ASSERT_TRUE(writeTiTxt(blank, {{0xFFE0, Bytes(32, 0xFF)}}));
  const CliResult read = client(sim, {"info", "--password", blank, "--yes"});
  EXPECT_EQ(read.exitCode, 0) << read.output;
  char checksum[8];
  const Bytes own = factorySegmentA();
  std::snprintf(checksum, sizeof checksum, "%02X%02X", own[1], own[0]);
  EXPECT_NE(read.output.find(std::string("checksum ") + checksum +
                             " valid; a copy is kept in the record"),
            std::string::npos)
      << read.output;
  EXPECT_EQ(sim.trace().find("wrong password"), std::string::npos);
}

TEST_F(CliCalibration, ForeignImageNeedsItsPasswordOrCostsTheCalibration) {
  const std::string held = chipHolding(sampleImage(), false);
  {
    SimProcess sim(simArgs({"--load", held}));
    const CliResult r = client(sim, {"--image", sampleImage()});
    EXPECT_EQ(r.exitCode, 27) << r.output;
    EXPECT_NE(r.finalLine.find("kStatusCalibrationLost (17)"),
              std::string::npos)
        << r.finalLine;
    EXPECT_NE(r.finalLine.find("no copy of it is kept to write back; next "
                               "time give the image the MCU holds with "
                               "--password"),
              std::string::npos)
        << r.finalLine;
  }
  // The job recorded the blank chip's password after the refusal: the
  // board's record is no help to the next one, the user's password is.
  {
    SimProcess sim(simArgs({"--load", held}));
    const CliResult r =
        client(sim, {"--image", sampleImage(), "--password", sampleImage()});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(sim.trace().find("wrong password"), std::string::npos);
    const std::vector<uint8_t> flash = sim.stop();
    ASSERT_EQ(flash.size(), 0x10000u);
    EXPECT_EQ(
        Bytes(flash.begin() + kSegmentAFirst, flash.begin() + kSegmentAEnd),
        factorySegmentA());
  }
}

TEST_F(CliCalibration, KeptCopyIsWrittenBackOnTheUsersWord) {
  {
    SimProcess sim(simArgs());
    ASSERT_EQ(client(sim, {"--image", sampleImage()}).exitCode, 0);
  }
  // The same chip, erased by another tool and flashed with another image.
  const std::string other = dir_ + "/other.txt";
  Bytes table(32, 0x5A);
  table[30] = 0x00;
  table[31] = 0xC0;
  ASSERT_TRUE(writeTiTxt(other, {{0xC000, {0x12, 0x34}}, {0xFFE0, table}}));
  SimProcess sim(simArgs({"--load", chipHolding(other, true)}));
  const CliResult refused = client(sim, {"--image", sampleImage()});
  EXPECT_EQ(refused.exitCode, 27) << refused.output;
  EXPECT_NE(refused.finalLine.find("flash again with --calibration-belongs"),
            std::string::npos)
      << refused.finalLine;
  const CliResult belongs =
      client(sim, {"--image", sampleImage(), "--calibration-belongs"});
  EXPECT_EQ(belongs.exitCode, 0) << belongs.output;
  EXPECT_NE(belongs.finalLine.find("was written back from the kept copy"),
            std::string::npos)
      << belongs.finalLine;
  const std::vector<uint8_t> flash = sim.stop();
  ASSERT_EQ(flash.size(), 0x10000u);
  EXPECT_EQ(Bytes(flash.begin() + kSegmentAFirst, flash.begin() + kSegmentAEnd),
            factorySegmentA());
}

TEST_F(CliCalibration, ImageWritingSegmentAIsRefusedBeforeThePortUnlessMeant) {
  const std::string image = dir_ + "/own-calibration.txt";
  Bytes vectors(32, 0xFF);
  vectors[30] = 0x00;
  vectors[31] = 0xC0;
  ASSERT_TRUE(writeTiTxt(
      image,
      {{0x10C0, Bytes(64, 0x00)}, {0xC000, {0x12, 0x34}}, {0xFFE0, vectors}}));
  {
    SimProcess sim(simArgs());
    const CliResult r = client(sim, {"--image", image});
    EXPECT_EQ(r.exitCode, 2) << r.output;
    EXPECT_NE(r.output.find("writes information segment A (0x10C0-0x10FF, "
                            "first at 0x10C0)"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(sim.trace().find(" line "), std::string::npos) << sim.trace();
  }
  // Meant: written, on a chip whose application does not use the factory
  // constants.
  SimProcess sim(simArgs({"--app-ignores-calibration"}));
  const CliResult r = client(sim, {"--image", image, "--write-segment-a"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  const std::vector<uint8_t> flash = sim.stop();
  ASSERT_EQ(flash.size(), 0x10000u);
  EXPECT_EQ(Bytes(flash.begin() + kSegmentAFirst, flash.begin() + kSegmentAEnd),
            Bytes(64, 0x00));
}

}  // namespace
}  // namespace vandrel::test
