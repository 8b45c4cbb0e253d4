// SPDX-License-Identifier: MIT
// The faults on the data lines and in the flash: what the host's bytes turn
// into on their way to the MCU, and a block stored other than it was sent.
#include <gtest/gtest.h>

#include "support/loader_frames.h"
#include "support/scripted_host.h"
#include "support/sim_process.h"

namespace vandrel::test {
namespace {

// corrupt-rx:N counts every byte of the host that reaches the MCU. The
// host sends a sync (byte 1), a mass erase frame (bytes 2-11), a sync (12)
// and a second frame; each case says what each of the two frames gets.
struct CorruptRxCase {
  const char *fault;
  Answer sync, first, second;
};
void PrintTo(const CorruptRxCase &c, std::ostream *os) { *os << c.fault; }

class SimCorruptRx : public ::testing::TestWithParam<CorruptRxCase> {};

TEST_P(SimCorruptRx, FlipsTheChosenByteOnItsWayIn) {
  const CorruptRxCase &c = GetParam();
  SimProcess sim({"--fault", c.fault});
  ScriptedHost host(sim);
  host.enterLoader();
  host.write({0x80});
  EXPECT_EQ(host.readAnswer(c.sync ? kAnswerMs : kSilenceMs), c.sync);
  if (!c.sync) {
    ASSERT_TRUE(host.sync());  // the loader still waits for one
  }
  host.write(commandFrame(0x18, 0xFFFF, 0xA506));
  EXPECT_EQ(host.readAnswer(), c.first);
  host.drain();
  EXPECT_EQ(host.command(0x18, 0xFFFF, 0xA506), c.second);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SimCorruptRx,
    ::testing::Values(
        // 0x80 arrives as 0x7F: no sync, the loader ignores it.
        CorruptRxCase{"corrupt-rx:1", kNone, kAcked, kAcked},
        // The command byte: the checksum no longer matches.
        CorruptRxCase{"corrupt-rx:3", kAcked, kRefused, kAcked},
        // The last checksum byte.
        CorruptRxCase{"corrupt-rx:11", kAcked, kRefused, kAcked},
        // Byte 13 is the second frame's header: refused at once.
        CorruptRxCase{"corrupt-rx:13", kAcked, kAcked, kRefused}));

TEST(SimWireFaults, DeadReceiveLineKeepsTheMcuDeaf) {
  SimProcess sim({"--fault", "dead-rx"});
  ScriptedHost host(sim);
  host.enterLoader();
  host.write({0x80});
  EXPECT_TRUE(host.read(1, kSilenceMs).empty());
  host.write(commandFrame(0x18, 0xFFFF, 0xA506));
  EXPECT_TRUE(host.read(1, kSilenceMs).empty());
  // The lines still work: the MCU is there, only its receive wire is not.
  EXPECT_EQ(host.setLine(0, 1), 0);
  EXPECT_NE(sim.trace().find("rx 80 lost on the wire"), std::string::npos);
}

TEST(SimWireFaults, EchoReturnsTheHostsBytesBeforeTheAnswers) {
  SimProcess sim({"--fault", "echo"});
  ScriptedHost host(sim);
  host.enterLoader();
  host.write({0x80});
  EXPECT_EQ(host.read(2), (Bytes{0x80, 0x90}));
  const Bytes frame = commandFrame(0x14, 0x0FF0, 2);
  host.write(frame);
  Bytes expected = frame;
  expected.push_back(0xA0);  // locked: the MCU still answers after the echo
  EXPECT_EQ(host.read(expected.size()), expected);
  EXPECT_TRUE(host.read(1, kSilenceMs).empty());
}

TEST(SimWireFaults, EchoAlsoWhenNothingRuns) {
  SimProcess sim({"--fault", "echo"});
  ScriptedHost host(sim);
  ASSERT_EQ(host.setLine(0, 1), 0);  // held in reset
  host.write({0x12, 0x34});
  EXPECT_EQ(host.read(2), (Bytes{0x12, 0x34}));
}

TEST(SimStoreWrong, TheChosenBlockIsAcknowledgedButStoredWrong) {
  SimProcess sim({"--fault", "store-wrong:2"});
  ScriptedHost host(sim);
  host.enterAndUnlock();
  const Bytes block = {0x12, 0x34, 0x56, 0x78};
  // A refused block is not an acknowledged one: it does not count.
  EXPECT_EQ(host.command(0x12, 0xC001, 4, block), kRefused);
  for (uint16_t address : {0xC000, 0xC004, 0xC008})
    EXPECT_EQ(host.command(0x12, address, 4, block), kAcked) << address;
  EXPECT_EQ(host.readMemory(0xC000, 4), block);
  EXPECT_EQ(host.readMemory(0xC004, 4), (Bytes{0x13, 0x34, 0x56, 0x78}));
  EXPECT_EQ(host.readMemory(0xC008, 4), block);
}

TEST(SimStoreWrong, AlsoInRam) {
  SimProcess sim({"--fault", "store-wrong:1"});
  ScriptedHost host(sim);
  host.enterAndUnlock();
  EXPECT_EQ(host.command(0x12, 0x0300, 2, {0xA5, 0x5A}), kAcked);
  EXPECT_EQ(host.readMemory(0x0300, 2), (Bytes{0xA4, 0x5A}));
}

}  // namespace
}  // namespace vandrel::test
