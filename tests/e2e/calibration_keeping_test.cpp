// SPDX-License-Identifier: MIT
// The job keeps information segment A, the chip's factory calibration, on
// the default (silicon-like) simulator: segment A is compared byte for byte
// with what the chip was made with, across jobs, foreign images, kept
// copies, wrong parts and refused images.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "Vandrel.h"
#include "support/e2e_run.h"
#include "support/factory_calibration.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"
#include "support/ti_txt_images.h"

namespace vandrel::test {
namespace {

using Args = std::vector<std::string>;
using Bytes = std::vector<uint8_t>;

// The job's statuses this test expects.
constexpr int kSuccess = 0;
constexpr int kWrongDevice = 7;
constexpr int kUnexpected = 3;
constexpr int kCalibrationLost = kStatusCalibrationLost;

Bytes segmentAOf(const Bytes &flash) {
  if (flash.size() != 0x10000) return {};
  return {flash.begin() + kSegmentAFirst, flash.begin() + kSegmentAEnd};
}

// Code at 0xC000 and a vector table whose bytes follow `seed`, with a
// programmed reset vector.
std::string writeImage(const std::string &dir, const std::string &name,
                       uint32_t seed, std::vector<ImageSection> extra = {}) {
  Bytes vectors = patternBytes(32, seed);
  vectors[30] = 0x00;
  vectors[31] = 0xC0;
  std::vector<ImageSection> sections = {{0xC000, patternBytes(600, seed)}};
  sections.insert(sections.end(), extra.begin(), extra.end());
  sections.push_back({0xFFE0, vectors});
  const std::string path = dir + "/" + name;
  EXPECT_TRUE(writeTiTxt(path, sections));
  return path;
}

// A chip as another tool left it: its own factory segment A (or an erased
// one), some code and a vector table of 32 x `vectorByte`.
std::string writeForeignDump(const std::string &dir, uint32_t seed,
                             bool segmentAErased, uint8_t vectorByte) {
  Bytes dump(0x10000, 0xFF);
  const Bytes segment = factorySegmentA(seed);
  if (!segmentAErased)
    std::copy(segment.begin(), segment.end(), dump.begin() + kSegmentAFirst);
  for (uint32_t a = 0xE000; a < 0xE100; ++a) dump[a] = 0x12;
  for (uint32_t a = 0xFFE0; a < 0x10000; ++a) dump[a] = vectorByte;
  return saveChip(dir + "/foreign.bin", dump);
}

class CalibrationKeeping : public testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }

  // One job through the library, as its own process.
  ClientRecord flash(SimProcess &sim, const std::string &image,
                     Args extra = {}) {
    Args args = {"--image", image, "--device", device(sim)};
    args.insert(args.end(), extra.begin(), extra.end());
    return runE2eClient(args, sim.registryDir());
  }
  // Every simulator of a test on one device path, so that its board keeps
  // one state record while the chip behind it changes.
  std::string device(const SimProcess &) const { return dir_ + "/board0"; }
  Args simArgs(Args more = {}) const {
    Args args = {"--link", dir_ + "/board0"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  std::string recordPath() const {
    char path[4096];
    EXPECT_EQ(
        VandrelStateRecordPath((dir_ + "/board0").c_str(), path, sizeof path),
        1);
    return path;
  }
  bool logged(const ClientRecord &run, const std::string &start) const {
    for (const std::string &line : run.logs)
      if (line.rfind(start, 0) == 0) return true;
    return false;
  }

  TempDir temp_{"vandrel-calibration"};
  const std::string &dir_ = temp_.path();
};

TEST_F(CalibrationKeeping, BlankChipThenTheSameImageTwiceThenAnother) {
  const std::string first = writeImage(dir_, "first.txt", 1);
  const std::string second = writeImage(dir_, "second.txt", 2);
  SimProcess sim(simArgs());
  for (const std::string &image : {first, first, second, first}) {
    const ClientRecord run = flash(sim, image);
    ASSERT_TRUE(run.finished) << run.dump();
    EXPECT_EQ(run.status, kSuccess) << image << "\n" << run.dump();
    // Every try after the first is the recorded password, and it holds.
    EXPECT_FALSE(logged(run, "the MCU refused")) << run.dump();
    EXPECT_EQ(run.count("Mass Erasing..."), 1) << run.dump();
  }
  EXPECT_EQ(segmentAOf(sim.stop()), factorySegmentA());
}

// A board whose chip holds a first image changes to a second one, and that
// job is cut short at each step: the record and the chip are left so that
// the next job unlocks with the recorded password (the first image's table
// until main memory is erased, 32 x 0xFF after it) and finds segment A as
// the chip was made.
TEST_F(CalibrationKeeping, JobCutShortAtEachStepThenANewJob) {
  const std::string first = writeImage(dir_, "first.txt", 10);
  const std::string second = writeImage(dir_, "second.txt", 11);
  struct Case {
    const char *name;
    Args fault;
  };
  for (const Case &c : {
           Case{"TxBslVersionUnanswered", {"--fault", "silent:1E:1"}},
           Case{"PasswordUnanswered", {"--fault", "silent:10:1"}},
           Case{"EraseUnanswered", {"--fault", "silent:16:1"}},
           Case{"LineGoneAfterTheFirstBlock", {"--fault", "hangup:1"}},
           Case{"LineGoneBeforeTheVectors", {"--fault", "hangup:3"}},
           Case{"ApplicationSilent", {"--fault", "app-silent"}},
       }) {
    SCOPED_TRACE(c.name);
    std::remove(recordPath().c_str());
    std::string chip;
    {
      SimProcess sim(simArgs());
      ASSERT_EQ(flash(sim, first).status, kSuccess);
      chip = saveChip(dir_ + "/first.bin", sim.stop());
    }
    {
      Args args = {"--load", chip};
      args.insert(args.end(), c.fault.begin(), c.fault.end());
      SimProcess sim(simArgs(args));
      const ClientRecord cut = flash(sim, second);
      EXPECT_NE(cut.status, kSuccess) << cut.dump();
      chip = saveChip(dir_ + "/cut.bin", sim.stop());
    }
    // The same chip, as the cut left it, and the same board.
    SimProcess sim(simArgs({"--load", chip}));
    const ClientRecord next = flash(sim, second);
    EXPECT_EQ(next.status, kSuccess) << next.dump();
    EXPECT_FALSE(logged(next, "the MCU refused")) << next.dump();
    EXPECT_EQ(segmentAOf(sim.stop()), factorySegmentA());
  }
}

TEST_F(CalibrationKeeping, ForeignImageKeptOnlyWithItsPassword) {
  const std::string image = writeImage(dir_, "image.txt", 3);
  {
    // Without the password it holds, the blank chip's try is wrong: the
    // loader erases segment A, and with no copy the job is no success.
    SimProcess sim(simArgs({"--load", writeForeignDump(dir_, 1, false, 0x44)}));
    const ClientRecord run = flash(sim, image);
    EXPECT_EQ(run.status, kCalibrationLost) << run.dump();
    EXPECT_TRUE(logged(run,
                       "the MCU's factory calibration (information "
                       "segment A) was erased by its loader, and no copy"))
        << run.dump();
    EXPECT_EQ(segmentAOf(sim.stop()), Bytes(64, 0xFF));
  }
  std::remove(recordPath().c_str());
  {
    // With the password it holds: unlocked, identified, kept.
    SimProcess sim(simArgs({"--load", writeForeignDump(dir_, 1, false, 0x44)}));
    const ClientRecord run = flash(sim, image, {"--password-byte", "44"});
    EXPECT_EQ(run.status, kSuccess) << run.dump();
    EXPECT_EQ(segmentAOf(sim.stop()), factorySegmentA());
  }
}

TEST_F(CalibrationKeeping, KeptCopyGoesBackOnlyToTheChipItCameFrom) {
  const std::string image = writeImage(dir_, "image.txt", 4);
  {
    SimProcess sim(simArgs({"--chip-seed", "7"}));
    ASSERT_EQ(flash(sim, image).status, kSuccess);
  }
  // The same board, its chip since mass-erased and flashed by another tool:
  // the recorded password fails, and the copy may be another chip's.
  const std::string dump = writeForeignDump(dir_, 7, true, 0x55);
  {
    SimProcess sim(simArgs({"--chip-seed", "7", "--load", dump}));
    const ClientRecord refused = flash(sim, image);
    EXPECT_EQ(refused.status, kCalibrationLost) << refused.dump();
    EXPECT_TRUE(logged(refused, "the MCU refused the recorded password"));
    // Asked again without the user's word, the doubt stays.
    const ClientRecord again = flash(sim, image);
    EXPECT_EQ(again.status, kCalibrationLost) << again.dump();
    // The user says it is this chip: written back, verified, flashed.
    const ClientRecord belongs = flash(sim, image, {"--copy-belongs"});
    EXPECT_EQ(belongs.status, kSuccess) << belongs.dump();
    EXPECT_TRUE(logged(belongs,
                       "wrote the kept copy of information segment A "
                       "back"));
    EXPECT_EQ(segmentAOf(sim.stop()), factorySegmentA(7));
  }
}

std::string hexOf(const Bytes &bytes) {
  std::string out;
  char two[3];
  for (uint8_t b : bytes) {
    std::snprintf(two, sizeof two, "%02X", b);
    out += two;
  }
  return out;
}

TEST_F(CalibrationKeeping, RecordsBrokenStaleAndLeftByAJobCutShort) {
  const std::string image = writeImage(dir_, "image.txt", 5);
  const std::string stalePassword =
      "password "
      "0102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F20\n";
  const std::string copy = "segment-a " + hexOf(factorySegmentA()) + "\n";
  struct Case {
    const char *name;
    std::string record;
    int status;
    bool segmentAKept;
  };
  // A record that does not read whole is taken as none: the blank chip's
  // 32 x 0xFF is tried, and right. A whole record with another password
  // is the one try, and on this blank chip a wrong one: the loader erases
  // segment A, and nothing is kept to put back; a kept copy is not written
  // back either, since the chip may be another. A record that a job cut
  // short while changing the password explains the refusal: its copy is
  // this chip's, and goes back.
  for (const Case &c : {
           Case{"Broken", "vandrel-board-state 1\npassword 0102\n", kSuccess,
                true},
           Case{"Stale", "vandrel-board-state 1\n" + stalePassword,
                kCalibrationLost, false},
           Case{"StaleWithACopy",
                "vandrel-board-state 1\n" + stalePassword + copy,
                kCalibrationLost, false},
           Case{"CutShortWhileChanging",
                "vandrel-board-state 1\n" + stalePassword + copy + "changing\n",
                kSuccess, true},
       }) {
    SimProcess sim(simArgs());
    std::remove(recordPath().c_str());
    // The records' folder is made by the first job that writes one; this
    // test may be the first of the run.
    std::error_code made;
    std::filesystem::create_directories(
        std::filesystem::path(recordPath()).parent_path(), made);
    FILE *f = std::fopen(recordPath().c_str(), "w");
    ASSERT_NE(f, nullptr) << recordPath();
    std::fputs(c.record.c_str(), f);
    std::fclose(f);
    const ClientRecord run = flash(sim, image);
    EXPECT_EQ(run.status, c.status) << c.name << "\n" << run.dump();
    EXPECT_EQ(segmentAOf(sim.stop()),
              c.segmentAKept ? factorySegmentA() : Bytes(64, 0xFF))
        << c.name;
  }
}

TEST_F(CalibrationKeeping, WrongPartsAreRefusedBeforeAnyErase) {
  const std::string image = writeImage(dir_, "image.txt", 6);
  struct Case {
    const char *name;
    Args simArgs;
    int status;
  };
  for (const Case &c :
       {Case{"ChipId", {"--chip-id", "F249"}, kWrongDevice},
        Case{"LoaderVersion", {"--bsl-version", "0201"}, kWrongDevice},
        Case{"OldLoader", {"--bsl-version", "0161"}, kWrongDevice}}) {
    SimProcess sim(simArgs(c.simArgs));
    const Bytes before = sim.dumpNow();
    const ClientRecord run = flash(sim, image);
    EXPECT_EQ(run.status, c.status) << c.name << "\n" << run.dump();
    EXPECT_EQ(sim.stop(), before) << c.name << ": the chip changed";
  }
}

TEST_F(CalibrationKeeping, ImageWritingSegmentAIsRefusedBeforeAnyFrame) {
  const std::string image =
      writeImage(dir_, "image.txt", 8, {{0x10F0, patternBytes(16, 8)}});
  SimProcess sim(simArgs());
  const ClientRecord run = flash(sim, image);
  EXPECT_EQ(run.status, kUnexpected) << run.dump();
  EXPECT_TRUE(logged(run, "the image writes information segment A"));
  EXPECT_EQ(run.count("Finding serial port..."), 0) << run.dump();
  EXPECT_EQ(sim.trace().find("rx sync"), std::string::npos);
  EXPECT_EQ(segmentAOf(sim.stop()), factorySegmentA());
}

}  // namespace
}  // namespace vandrel::test
