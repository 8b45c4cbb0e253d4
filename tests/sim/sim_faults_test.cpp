// SPDX-License-Identifier: MIT
// Each --fault of the simulator, seen from a scripted host.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/scripted_host.h"
#include "support/sim_process.h"

namespace vandrel::test {
namespace {

// A fault on the answers to commands, seen over two RX data blocks and
// what they left in flash.
struct AnswerCase {
  const char *fault;
  Answer first, second;
  bool firstWritten;
};
void PrintTo(const AnswerCase &c, std::ostream *os) { *os << c.fault; }

class SimFaultAnswer : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(SimFaultAnswer, ChangesTheAnswerToTheChosenFrames) {
  const AnswerCase &c = GetParam();
  SimProcess sim({"--fault", c.fault});
  ScriptedHost host(sim);
  host.enterAndUnlock();
  const int wait = c.first ? kAnswerMs : kSilenceMs;
  ASSERT_TRUE(host.sync());
  host.write(commandFrame(0x12, 0xC000, 2, {0x12, 0x34}));
  EXPECT_EQ(host.readAnswer(wait), c.first);
  host.drain();
  EXPECT_EQ(host.command(0x12, 0xC002, 2, {0x56, 0x78}), c.second);
  const Bytes written = c.firstWritten ? Bytes{0x12, 0x34} : Bytes{0xFF, 0xFF};
  EXPECT_EQ(host.readMemory(0xC000, 2), written);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SimFaultAnswer,
    ::testing::Values(AnswerCase{"nak:12", kRefused, kRefused, false},
                      AnswerCase{"nak:12:1", kRefused, kAcked, false},
                      AnswerCase{"wrong-ack:12:55:1", 0x55, kAcked, true},
                      AnswerCase{"wrong-ack:12:00", 0x00, 0x00, true},
                      AnswerCase{"silent:12:1", kNone, kAcked, false},
                      AnswerCase{"nak:18", kAcked, kAcked, true},
                      // The MCU's bytes: sync 90 (1), 90 (2) for the
                      // password, then sync (3) and the first ack (4).
                      AnswerCase{"corrupt-tx:4", 0x6F, kAcked, true},
                      AnswerCase{"drop-tx:4", kNone, kAcked, true}));

TEST(SimFaults, CorruptedSyncAnswer) {
  SimProcess sim({"--fault", "corrupt-tx:1"});
  ScriptedHost host(sim);
  host.enterLoader();
  host.write({0x80});
  EXPECT_EQ(host.read(1), Bytes{0x6F});
  // The loader itself took the sync: the frame goes through.
  host.write(commandFrame(0x18, 0xFFFF, 0xA506));
  EXPECT_EQ(host.read(1), Bytes{0x90});
}

TEST(SimFaults, SilentLoaderAnswersNothing) {
  SimProcess sim({"--fault", "silent-loader"});
  ScriptedHost host(sim);
  host.enterLoader();
  host.write({0x80});
  EXPECT_TRUE(host.read(1, kSilenceMs).empty());
}

TEST(SimFaults, BadChecksumOnTheChosenDataFrames) {
  SimProcess sim({"--fault", "bad-checksum:14:1"});
  ScriptedHost host(sim);
  host.enterAndUnlock();
  const auto frame = host.dataAnswer(0x14, 0x0FF0, 2, 8);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->payload, (Bytes{0xF2, 0x37}));
  EXPECT_NE(frame->checksum & 0xFF, frame->expectedChecksum() & 0xFF);
  EXPECT_EQ(host.readMemory(0x0FF0, 2), (Bytes{0xF2, 0x37}));  // only once
}

TEST(SimFaults, WrongAckReplacesADataFramesFirstByte) {
  // TX BSL version: a command of the loaders before 2.00.
  SimProcess sim({"--fault", "wrong-ack:1E:00", "--bsl-version", "0161"});
  ScriptedHost host(sim);
  host.enterAndUnlock();
  const auto frame = host.dataAnswer(0x1E, 0, 0, 22);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->header, 0x00);
  EXPECT_EQ(frame->payload.at(0), 0xF2);
}

TEST(SimFaults, RefusedLineChangeLeavesTheLine) {
  // The third request is the first TEST rise of the pattern.
  SimProcess sim({"--fault", "refuse-line:3:8"});
  ScriptedHost host(sim);
  EXPECT_EQ(host.setLine(1, 0), 0);
  EXPECT_EQ(host.setLine(0, 1), 0);
  EXPECT_EQ(host.setLine(1, 1), 8);
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  // TEST stayed low: this rise is the first, the pattern ends short.
  for (auto [gpio, value] : {std::pair{1, 0}, {1, 1}, {0, 0}}) {
    EXPECT_EQ(host.setLine(gpio, value), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  host.write({0x80});
  EXPECT_TRUE(host.read(1, kSilenceMs).empty());
  host.enterLoader();  // a later try is not refused
  EXPECT_TRUE(host.sync());
}

void programAndStartApplication(ScriptedHost &host) {
  host.enterAndUnlock();
  ASSERT_EQ(host.command(0x12, 0xFFFE, 2, {0x00, 0xC0}), kAcked);
  host.resetToApplication();
  host.setSpeed(1200);
}

TEST(SimFaults, ApplicationTrashOnItsFirstStarts) {
  SimProcess sim({"--fault", "app-trash:1"});
  ScriptedHost host(sim);
  programAndStartApplication(host);
  host.write({0xDB});
  EXPECT_EQ(host.read(1), Bytes{0x00});
  host.resetToApplication();
  host.write({0xDB});
  EXPECT_EQ(host.read(1), Bytes{0xDB});
}

TEST(SimFaults, SilentApplication) {
  SimProcess sim({"--fault", "app-silent"});
  ScriptedHost host(sim);
  programAndStartApplication(host);
  host.write(Bytes(100, 0xDB));
  EXPECT_TRUE(host.read(1, kSilenceMs).empty());
}

TEST(SimFaults, HangupAfterTheChosenDataBlock) {
  SimProcess sim({"--fault", "hangup:2"});
  ScriptedHost host(sim);
  host.enterAndUnlock();
  EXPECT_EQ(host.command(0x12, 0xC000, 2, {1, 2}), kAcked);
  EXPECT_EQ(host.command(0x12, 0xC002, 2, {3, 4}), kAcked);
  EXPECT_EQ(host.command(0x12, 0xC004, 2, {5, 6}), kNone);
  for (int i = 0; i < 500 && sim.running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(sim.running());
  std::vector<uint8_t> dump = sim.stop();
  ASSERT_EQ(dump.size(), 65536u);
  EXPECT_EQ(Bytes(dump.begin() + 0xC000, dump.begin() + 0xC006),
            (Bytes{1, 2, 3, 4, 0xFF, 0xFF}));
}

}  // namespace
}  // namespace vandrel::test
