// SPDX-License-Identifier: MIT
// The simulated loader as strict as the chip: writes that reach registers,
// the loader's own RAM, its ROM or vacant addresses; data blocks programmed
// as they arrive; the turnaround after the loader's last character; the
// don't-cares; and the part that sets the map.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "support/scripted_host.h"
#include "support/sim_process.h"

namespace vandrel::test {
namespace {

enum class After {
  kAnswers,  // the loader goes on
  kSilent,   // nothing answers a sync until the next entry into the loader
  kGarbled,  // the loader's UART is off speed: its answers arrive wrong
};

struct WriteCase {
  const char *name;
  uint16_t address;
  Bytes data;
  Answer answer;  // to the RX data block; kNone: no answer at all
  After after;
};

void PrintTo(const WriteCase &c, std::ostream *os) { *os << c.name; }

class SimWrite : public testing::TestWithParam<WriteCase> {};

// Each row's source is in docs/simulator.md ("Where it follows the chip").
TEST_P(SimWrite, ActsAsTheChip) {
  const WriteCase &c = GetParam();
  SimProcess sim;
  ScriptedHost host(sim);
  host.enterAndUnlock();
  ASSERT_EQ(host.command(0x12, 0xC000, 2, {0x12, 0x34}), kAcked);

  const Answer answer = host.command(0x12, c.address, 2, c.data);
  switch (c.after) {
    case After::kAnswers:
      EXPECT_EQ(answer, c.answer);
      EXPECT_TRUE(host.sync());
      break;
    case After::kSilent:
      EXPECT_EQ(answer, kNone);
      EXPECT_FALSE(host.sync());
      break;
    case After::kGarbled:
      ASSERT_NE(answer, kNone);
      EXPECT_NE(answer, kAcked);
      EXPECT_FALSE(host.sync());
      break;
  }
  // The next entry into the loader starts afresh, and the flash holds what
  // was written before.
  host.drain();
  host.enterAndUnlock();
  EXPECT_EQ(host.readMemory(0xC000, 2), (Bytes{0x12, 0x34}));
}

INSTANTIATE_TEST_SUITE_P(
    Writes, SimWrite,
    testing::Values(
        // Without its password 0x5A in the high byte: a reset (PUC).
        WriteCase{"WatchdogWithoutPassword",
                  0x0120,
                  {0x80, 0x00},
                  kNone,
                  After::kSilent},
        WriteCase{"WatchdogWithPassword",
                  0x0120,
                  {0x80, 0x5A},
                  kAcked,
                  After::kAnswers},
        WriteCase{"FlashControllerWithoutKey",
                  0x0128,
                  {0x00, 0x96},
                  kNone,
                  After::kSilent},
        WriteCase{"FlashControllerWithKey",
                  0x0128,
                  {0x00, 0xA5},
                  kAcked,
                  After::kAnswers},
        // DCOCTL and BCSCTL1 set the clock of the loader's UART.
        WriteCase{
            "ClockRegisters", 0x0056, {0x60, 0x87}, kNone, After::kGarbled},
        WriteCase{
            "OtherPeripheral", 0x0170, {0x12, 0x34}, kAcked, After::kAnswers},
        // 0x0200-0x021F: the loader's stack and variables.
        WriteCase{"LoaderStack", 0x0210, {0x00, 0x00}, kNone, After::kSilent},
        WriteCase{"Ram", 0x0300, {0x00, 0x00}, kAcked, After::kAnswers},
        WriteCase{"LoaderRom", 0x0C00, {0x00, 0x00}, kRefused, After::kAnswers},
        // On the F2370 nothing lies between RAM and the ROM, nor between
        // information memory and main flash.
        WriteCase{
            "VacantAboveRam", 0x0A00, {0x00, 0x00}, kRefused, After::kAnswers},
        WriteCase{"VacantBelowMainFlash",
                  0x7FFE,
                  {0x00, 0x00},
                  kRefused,
                  After::kAnswers}),
    [](const auto &info) { return std::string(info.param.name); });

// The loader programs a data block as its bytes arrive; the checksum comes
// last, when the bytes are in the flash already.
TEST(SimLoaderOnline, ARefusedChecksumLeavesTheBlockWritten) {
  SimProcess sim;
  ScriptedHost host(sim);
  host.enterAndUnlock();
  Bytes frame = commandFrame(0x12, 0x9000, 4, {0x01, 0x02, 0x03, 0x04});
  frame[frame.size() - 2] ^= 0x01;
  ASSERT_TRUE(host.sync());
  host.write(frame);
  EXPECT_EQ(host.readAnswer(), kRefused);
  EXPECT_EQ(host.readMemory(0x9000, 4), (Bytes{0x01, 0x02, 0x03, 0x04}));
  // So a retry of other bytes cannot set the cleared bits again.
  EXPECT_EQ(host.command(0x12, 0x9000, 4, {0xF1, 0x02, 0x03, 0x04}), kRefused);
  // A locked loader programs nothing.
  host.enterLoader();
  ASSERT_TRUE(host.sync());
  frame = commandFrame(0x12, 0x9100, 2, {0x00, 0x00});
  frame.back() ^= 0x01;
  host.write(frame);
  EXPECT_EQ(host.readAnswer(), kRefused);
  ASSERT_EQ(host.password(), kAcked);
  EXPECT_EQ(host.readMemory(0x9100, 2), (Bytes{0xFF, 0xFF}));
}

// A long turnaround, so that "at once" is sure to come within it however
// loaded the machine is.
TEST(SimLoaderTurnaround, MissesWhatStartsTooSoonAfterItsLastCharacter) {
  SimProcess sim({"--turnaround-us", "50000"});
  ScriptedHost host(sim);
  host.enterLoader();
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  ASSERT_TRUE(host.sync());
  // The frame right after the sync's answer is missed whole.
  host.writeNow(commandFrame(0x18, 0xFFFF, 0xA506));
  EXPECT_EQ(host.readAnswer(kSilenceMs), kNone);
  // The loader still waits for the frame after its sync: sent once the
  // turnaround has passed, it is answered.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  host.writeNow(commandFrame(0x18, 0xFFFF, 0xA506));
  EXPECT_EQ(host.readAnswer(), kAcked);
}

TEST(SimLoaderTurnaround, ZeroTakesEveryGap) {
  SimProcess sim({"--turnaround-us", "0"});
  ScriptedHost host(sim);
  host.enterLoader();
  host.writeNow({0x80});
  ASSERT_EQ(host.readAnswer(), kAcked);
  host.writeNow(commandFrame(0x18, 0xFFFF, 0xA506));
  EXPECT_EQ(host.readAnswer(), kAcked);
}

// The guide marks the change baud rate's LH and the mass erase's address
// as don't-cares.
TEST(SimLoaderDontCares, AreIgnored) {
  SimProcess sim;
  ScriptedHost host(sim);
  host.enterAndUnlock();
  ASSERT_EQ(host.command(0x12, 0xC000, 2, {0x00, 0x00}), kAcked);
  EXPECT_EQ(host.command(0x18, 0x0000, 0xA506), kAcked);
  ASSERT_EQ(host.password(), kAcked);
  EXPECT_EQ(host.readMemory(0xC000, 2), (Bytes{0xFF, 0xFF}));
  EXPECT_EQ(host.command(0x20, 0x8C80, 0x0002), kAcked);
  host.setSpeed(38400);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(host.sync());
}

struct PartCase {
  const char *part;
  uint16_t chipId;
  uint16_t firstMain;
  uint16_t vacant;  // no memory there on this part
};

void PrintTo(const PartCase &c, std::ostream *os) { *os << c.part; }

class SimPart : public testing::TestWithParam<PartCase> {};

TEST_P(SimPart, SetsTheMapTheChipIdAndTheRegistry) {
  const PartCase &c = GetParam();
  SimProcess sim({"--part", c.part});
  ScriptedHost host(sim);
  host.enterAndUnlock();
  EXPECT_EQ(host.readMemory(0x0FF0, 2),
            (Bytes{static_cast<uint8_t>(c.chipId >> 8),
                   static_cast<uint8_t>(c.chipId)}));
  EXPECT_EQ(host.command(0x12, c.firstMain, 2, {0x01, 0x02}), kAcked);
  EXPECT_EQ(host.command(0x12, c.vacant, 2, {0x01, 0x02}), kRefused);
  std::ifstream property(sim.registryDir() + "/NxDeviceTree/arm-io/mcu0/part");
  std::string named;
  std::getline(property, named);
  EXPECT_EQ(named, c.part);
}

INSTANTIATE_TEST_SUITE_P(
    Parts, SimPart,
    testing::Values(PartCase{"F2330", 0xF237, 0xE000, 0xDF00},
                    PartCase{"F2350", 0xF237, 0xC000, 0xBF00},
                    PartCase{"F2370", 0xF237, 0x8000, 0x7F00},
                    // RAM at 0x1100-0x20FF, main flash above it.
                    PartCase{"G2955", 0x2955, 0x2100, 0x0A00}),
    [](const auto &info) { return std::string(info.param.part); });

}  // namespace
}  // namespace vandrel::test
