// SPDX-License-Identifier: MIT
// The simulated chip's factory calibration: segment A laid out as the F2xx
// family guide's TLV structure, one per --chip-seed, lost to the loader's
// erases (LOCKA cleared at entry), kept through --load, and the
// application's clock that follows it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Vandrel.h"
#include "support/factory_calibration.h"
#include "support/scripted_host.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace vandrel::test {
namespace {

constexpr int kSilenceMs = 300;

Bytes segmentA(const std::vector<uint8_t> &dump) {
  return {dump.begin() + kSegmentAFirst, dump.begin() + kSegmentAEnd};
}

// The guide's example table: TAG_EMPTY (0xFE) at 0x10C2 with length 0x16,
// TAG_ADC12_1 (0x08) at 0x10DA with 0x10, TAG_EMPTY at 0x10EC with 0x08 and
// TAG_DCO_30 (0x01) at 0x10F6 with 0x08; the library's checksum check
// (its own reading of the guide) agrees with the word at 0x10C0.
TEST(SimCalibration, EachChipHasItsOwnSegmentAInTheGuidesLayout) {
  std::vector<Bytes> oneMegahertz;
  for (const char *seed : {"1", "2", "511"}) {
    SimProcess sim({"--chip-seed", seed});
    const Bytes s = segmentA(sim.stop());
    ASSERT_EQ(s.size(), 64u) << seed;
    EXPECT_EQ((Bytes{s[0x02], s[0x03]}), (Bytes{0xFE, 0x16})) << seed;
    EXPECT_EQ((Bytes{s[0x1A], s[0x1B]}), (Bytes{0x08, 0x10})) << seed;
    EXPECT_EQ((Bytes{s[0x2C], s[0x2D]}), (Bytes{0xFE, 0x08})) << seed;
    EXPECT_EQ((Bytes{s[0x36], s[0x37]}), (Bytes{0x01, 0x08})) << seed;
    EXPECT_EQ(VandrelSegmentAValid(s.data()), 1) << seed;
    Bytes broken = s;
    broken[0x3E] ^= 0x01;
    EXPECT_EQ(VandrelSegmentAValid(broken.data()), 0) << seed;
    oneMegahertz.push_back({s[0x3E], s[0x3F]});
  }
  EXPECT_NE(oneMegahertz[0], oneMegahertz[1]);
  EXPECT_NE(oneMegahertz[1], oneMegahertz[2]);
  EXPECT_NE(oneMegahertz[0], oneMegahertz[2]);
}

// What each erase leaves of segment A on the default chip, which cleared
// LOCKA at the loader's entry, and on the kinder one.
TEST(SimCalibration, LoaderErasesTakeSegmentAUnlessTheChipIsKinder) {
  struct Case {
    const char *name;
    std::vector<std::string> args;
    uint8_t command;
    uint16_t address, control;
    bool kept;
  };
  for (const Case &c : {
           Case{"MassErase", {}, 0x18, 0xFFFF, 0xA506, false},
           Case{"EraseMain", {}, 0x16, 0xFFFE, 0xA504, true},
           Case{"EraseSegmentB", {}, 0x16, 0x1080, 0xA502, true},
           Case{"EraseSegmentA", {}, 0x16, 0x10C0, 0xA502, false},
           Case{"KinderMassErase",
                {"--keep-segment-a"},
                0x18,
                0xFFFF,
                0xA506,
                true},
       }) {
    SimProcess sim(c.args);
    ScriptedHost host(sim);
    host.enterAndUnlock();
    EXPECT_EQ(host.command(c.command, c.address, c.control), kAcked) << c.name;
    host.drain();
    EXPECT_EQ(segmentA(sim.stop()),
              c.kept ? factorySegmentA() : Bytes(64, 0xFF))
        << c.name;
  }
}

// A dump is a chip as it was: its segment A stays, and when whole it is
// the chip's own, whatever the seed says.
TEST(SimCalibration, LoadKeepsWhatTheDumpHolds) {
  const TempDir dir("vandrel-sim-calibration");
  ASSERT_FALSE(dir.path().empty());
  std::vector<uint8_t> memory(0x10000, 0xFF);
  const Bytes other = factorySegmentA(42);
  std::copy(other.begin(), other.end(), memory.begin() + kSegmentAFirst);
  memory[0xFFFE] = 0x00;
  memory[0xFFFF] = 0xC0;
  const std::string path = dir.path() + "/chip.bin";
  FILE *f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(memory.data(), 1, memory.size(), f);
  std::fclose(f);

  SimProcess sim({"--load", path, "--chip-seed", "1"});
  ScriptedHost host(sim);
  host.resetToApplication();
  host.setSpeed(1200);
  host.write({0xDB});
  EXPECT_EQ(host.read(1), Bytes{0xDB}) << "the dump's constants are its own";
  EXPECT_EQ(segmentA(sim.stop()), other);
}

// The application sets its clock from CALDCO_1MHZ and CALBC1_1MHZ: with
// another chip's, or erased ones, nothing it receives reads as 0xDB.
TEST(SimCalibration, ApplicationAnswersOnlyWithItsOwnConstants) {
  struct Case {
    const char *name;
    std::vector<std::string> args;
    bool eraseSegmentA;
    bool answers;
  };
  for (const Case &c : {
           Case{"OwnConstants", {}, false, true},
           Case{"Erased", {}, true, false},
           Case{"ImageIgnoresThem", {"--app-ignores-calibration"}, true, true},
       }) {
    SimProcess sim(c.args);
    ScriptedHost host(sim);
    host.enterAndUnlock();
    if (c.eraseSegmentA) {
      ASSERT_EQ(host.command(0x16, 0x10C0, 0xA502), kAcked) << c.name;
    }
    ASSERT_EQ(host.command(0x12, 0xFFFE, 2, {0x00, 0xC0}), kAcked) << c.name;
    host.resetToApplication();
    host.setSpeed(1200);
    host.write(Bytes(20, 0xDB));
    EXPECT_EQ(host.read(1, c.answers ? kAnswerMs : kSilenceMs),
              c.answers ? Bytes{0xDB} : Bytes{})
        << c.name;
  }
}

// TX BSL version needs no password on the loaders that have it; 2.xx
// loaders refuse it as an unknown command.
TEST(SimCalibration, TxBslVersionIsUnprotectedBelowTwo) {
  for (const char *version : {"0161", "0202"}) {
    SimProcess sim({"--bsl-version", version});
    ScriptedHost host(sim);
    host.enterLoader();
    if (std::string(version) == "0161") {
      // No password was given: the identity bytes all the same.
      const auto frame = host.dataAnswer(0x1E, 0, 0, 22);
      ASSERT_TRUE(frame) << version;
      EXPECT_TRUE(frame->valid());
      ASSERT_EQ(frame->payload.size(), 16u);
      EXPECT_EQ((Bytes{frame->payload[0], frame->payload[1]}),
                (Bytes{0xF2, 0x37}));
    } else {
      EXPECT_EQ(host.command(0x1E, 0, 0), kRefused) << version;
    }
  }
}

}  // namespace
}  // namespace vandrel::test
