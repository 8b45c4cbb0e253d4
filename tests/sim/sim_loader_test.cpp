// SPDX-License-Identifier: MIT
// The simulated loader against a scripted host: synchronisation, frame
// checks, the password rule, every command, flash semantics and the dump.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/factory_calibration.h"
#include "support/scripted_host.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace vandrel::test {
namespace {

Bytes pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
  return b;
}

TEST(SimLoader, EveryFrameNeedsItsOwnSync) {
  SimProcess sim;
  ScriptedHost host(sim);
  host.enterLoader();
  EXPECT_EQ(host.command(0x18, 0xFFFF, 0xA506), kAcked);
  // Without a sync of its own the next frame's header is taken for one, and
  // its command byte then stands where a header was due.
  host.write(commandFrame(0x18, 0xFFFF, 0xA506));
  EXPECT_EQ(host.read(2), (Bytes{0x90, 0xA0}));
  host.drain();
  // After a sync, a second 0x80 is the frame's header, not another sync.
  ASSERT_TRUE(host.sync());
  host.write({0x80});
  EXPECT_TRUE(host.read(1, kSilenceMs).empty());
}

struct BadFrame {
  const char *name;
  Bytes frame;  // sent after a sync on an unlocked loader
};

void PrintTo(const BadFrame &c, std::ostream *os) { *os << c.name; }

Bytes withByte(Bytes f, size_t at, uint8_t value) {
  f[at] = value;
  return f;
}

class SimLoaderBadFrame : public ::testing::TestWithParam<BadFrame> {};

TEST_P(SimLoaderBadFrame, IsRefusedAndChangesNothing) {
  SimProcess sim;
  ScriptedHost host(sim);
  host.enterAndUnlock();
  ASSERT_TRUE(host.sync());
  host.write(GetParam().frame);
  EXPECT_EQ(host.read(1), Bytes{0xA0});
  host.drain();
  // The loader is still usable, and nothing has been written or erased.
  EXPECT_EQ(host.readMemory(0x9000, 4), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(host.readMemory(0x0FF0, 2), (Bytes{0xF2, 0x37}));
}

// No 0x80 inside: a frame refused at its head leaves the rest of its bytes
// to the sync detector.
const Bytes kWrite = commandFrame(0x12, 0x9000, 4, {1, 2, 3, 4});
const Bytes kErase = commandFrame(0x16, 0x9000, 0xA502);

INSTANTIATE_TEST_SUITE_P(
    Frames, SimLoaderBadFrame,
    ::testing::Values(
        // A data block with a wrong checksum is programmed before it is
        // refused (SimLoader.RefusedChecksumBlockIsWrittenAlready); other
        // commands do nothing.
        BadFrame{"ChecksumLow", withByte(kErase, 8, kErase[8] ^ 1)},
        BadFrame{"ChecksumHigh", withByte(kErase, 9, kErase[9] ^ 0x80)},
        BadFrame{"L1DiffersFromL2", withByte(kWrite, 3, 0x06)},
        BadFrame{"OddL1L2", commandFrame(0x12, 0x9000, 3, {1, 2, 3})},
        BadFrame{"L1BelowFour",
                 Bytes{0x80, 0x14, 0x02, 0x02, 0x00, 0x90, 0x7D, 0x79}},
        BadFrame{"UnknownCommand", commandFrame(0x30, 0x8000, 0)},
        BadFrame{"DataOnMassErase", commandFrame(0x18, 0xFFFF, 0xA506, {0, 0})},
        BadFrame{"LengthFieldDiffersFromData",
                 commandFrame(0x12, 0x8000, 2, {1, 2, 3, 4})},
        BadFrame{"OddAddress", commandFrame(0x12, 0x8001, 2, {1, 2})},
        BadFrame{"BlockPastTheEnd",
                 commandFrame(0x12, 0xFFFE, 4, {1, 2, 3, 4})},
        BadFrame{"ReadOf251", commandFrame(0x14, 0x8000, 251)},
        BadFrame{"EraseSegmentWithoutKey", commandFrame(0x16, 0x8000, 0x0002)},
        BadFrame{"EraseSegmentInRam", commandFrame(0x16, 0x0200, 0xA502)},
        BadFrame{"EraseSegmentOtherBits", commandFrame(0x16, 0x8000, 0xA506)},
        BadFrame{"MassEraseOtherBits", commandFrame(0x18, 0xFFFF, 0xA502)},
        BadFrame{"MassEraseWithoutKey", commandFrame(0x18, 0xFFFF, 0x0006)},
        BadFrame{"BaudRate57600", commandFrame(0x20, 0x8D80, 0xFF03)},
        BadFrame{"BaudRateMixedSettings", commandFrame(0x20, 0x8B80, 0xFF02)},
        BadFrame{"PasswordOf30Bytes",
                 commandFrame(0x10, 0xFFFF, 0xFFFF, Bytes(30, 0xFF))}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SimLoader, HeaderOtherThan80AfterSyncIsRefused) {
  SimProcess sim;
  ScriptedHost host(sim);
  host.enterLoader();
  ASSERT_TRUE(host.sync());
  host.write({0x81});
  EXPECT_EQ(host.read(1), Bytes{0xA0});
}

struct LockedCase {
  const char *name;
  uint8_t cmd;
  uint16_t address, length;
  Bytes data;
  Answer whileLocked;
};

void PrintTo(const LockedCase &c, std::ostream *os) { *os << c.name; }

class SimLoaderLocked : public ::testing::TestWithParam<LockedCase> {};

TEST_P(SimLoaderLocked, OnlyUnprotectedCommandsRunBeforeThePassword) {
  const LockedCase &c = GetParam();
  SimProcess sim;
  ScriptedHost host(sim);
  host.enterLoader();
  EXPECT_EQ(host.command(c.cmd, c.address, c.length, c.data), c.whileLocked);
  // After a change of baud rate the loader's clock settles first.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  host.drain();
  ASSERT_EQ(host.password(), kAcked);
  // What was refused left no trace: the flash is still erased.
  EXPECT_EQ(host.readMemory(0x8000, 2), (Bytes{0xFF, 0xFF}));
}

INSTANTIATE_TEST_SUITE_P(
    Commands, SimLoaderLocked,
    ::testing::Values(
        LockedCase{"RxDataBlock", 0x12, 0x8000, 2, {0, 0}, kRefused},
        LockedCase{"TxDataBlock", 0x14, 0x0FF0, 2, {}, kRefused},
        LockedCase{"EraseSegment", 0x16, 0x8000, 0xA502, {}, kRefused},
        LockedCase{"LoadPc", 0x1A, 0x8000, 0xFFFF, {}, kRefused},
        LockedCase{"EraseCheck", 0x1C, 0x8000, 2, {}, kRefused},
        LockedCase{"TxBslVersion", 0x1E, 0, 0, {}, kRefused},
        LockedCase{"MassErase", 0x18, 0xFFFF, 0xA506, {}, kAcked},
        LockedCase{"ChangeBaudRateTo9600", 0x20, 0x8880, 0xFF00, {}, kAcked}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SimLoader, PasswordIsTheVectorAreaAndUnlockEndsAtTheNextEntry) {
  SimProcess sim;
  ScriptedHost host(sim);
  host.enterAndUnlock();
  const Bytes vectors = pattern(32, 0x10);
  ASSERT_EQ(host.command(0x12, 0xFFE0, 32, vectors), kAcked);

  host.enterLoader();  // locked again
  EXPECT_EQ(host.command(0x14, 0xFFE0, 2), kRefused);
  host.drain();
  EXPECT_EQ(host.command(0x10, 0xFFFF, 0xFFFF, vectors), kAcked);
  EXPECT_EQ(host.readMemory(0xFFE0, 32), vectors);

  // A mass erase, allowed while locked, erases the vectors too: afterwards
  // the password is 32 x 0xFF.
  host.enterLoader();
  EXPECT_EQ(host.command(0x18, 0xFFFF, 0xA506), kAcked);
  EXPECT_EQ(host.password(0xFF), kAcked);
  EXPECT_EQ(host.readMemory(0xFFE0, 32), Bytes(32, 0xFF));
}

TEST(SimLoader, FlashOnlyClearsBitsAndTheDumpShowsExactlyWhatWasWritten) {
  SimProcess sim;
  ScriptedHost host(sim);
  host.enterAndUnlock();
  const Bytes block = pattern(250, 0x31);
  EXPECT_EQ(host.command(0x12, 0xC000, 250, block), kAcked);
  EXPECT_EQ(host.readMemory(0xC000, 250), block);

  // 0x0F then 0xF0 over it: programming cannot set bits, so the byte ends
  // at 0x00 and the loader's read-back refuses the second write.
  EXPECT_EQ(host.command(0x12, 0x8000, 2, {0x0F, 0xFF}), kAcked);
  EXPECT_EQ(host.command(0x12, 0x8000, 2, {0xF0, 0xFF}), kRefused);
  EXPECT_EQ(host.readMemory(0x8000, 2), (Bytes{0x00, 0xFF}));
  // The same bytes again verify: writing a block twice is harmless.
  EXPECT_EQ(host.command(0x12, 0xC000, 250, block), kAcked);

  // RAM takes anything; the ROM keeps nothing, and the block is refused.
  EXPECT_EQ(host.command(0x12, 0x0300, 2, {0x00, 0x00}), kAcked);
  EXPECT_EQ(host.command(0x12, 0x0300, 2, {0x5A, 0xA5}), kAcked);
  EXPECT_EQ(host.readMemory(0x0300, 2), (Bytes{0x5A, 0xA5}));
  EXPECT_EQ(host.command(0x12, 0x0FF0, 2, {0x00, 0x00}), kRefused);
  EXPECT_EQ(host.readMemory(0x0FF0, 2), (Bytes{0xF2, 0x37}));

  std::vector<uint8_t> dump = sim.stop();
  ASSERT_EQ(dump.size(), 65536u);
  EXPECT_EQ(Bytes(dump.begin() + 0xC000, dump.begin() + 0xC000 + 250), block);
  EXPECT_EQ(dump[0x8000], 0x00);
  EXPECT_EQ(dump[0x0300], 0x5A);
  EXPECT_EQ(dump[0x0FF0], 0xF2);
  EXPECT_EQ(dump[0x0FFA], 0x02);
  // Nothing else in the information and main memory has changed.
  std::vector<uint8_t> expected(dump);
  for (uint32_t a = 0x1000; a < 0x1100; ++a) expected[a] = unwrittenByte(a);
  for (uint32_t a = 0x8000; a < 0x10000; ++a) expected[a] = 0xFF;
  std::copy(block.begin(), block.end(), expected.begin() + 0xC000);
  expected[0x8000] = 0x00;
  EXPECT_TRUE(dump == expected);
}

TEST(SimLoader, EraseSegmentMainMemoryAndEraseCheck) {
  // Erase check is a command of the loaders before 2.00; main memory from
  // 0x1100, as on an F149.
  SimProcess sim({"--bsl-version", "0161", "--memory", "main=1100-FFFF"});
  ScriptedHost host(sim);
  host.enterAndUnlock();
  for (uint16_t a : {0x8000, 0x81FE, 0x8200, 0x1000, 0x1040})
    ASSERT_EQ(host.command(0x12, a, 2, {0x11, 0x22}), kAcked);

  EXPECT_EQ(host.command(0x1C, 0x8000, 0x0200), kRefused);
  EXPECT_EQ(host.command(0x16, 0x8123, 0xA502), kAcked);  // 512-byte segment
  EXPECT_EQ(host.command(0x1C, 0x8000, 0x0200), kAcked);
  EXPECT_EQ(host.readMemory(0x8200, 2), (Bytes{0x11, 0x22}));

  EXPECT_EQ(host.command(0x16, 0x1001, 0xA502), kAcked);  // 64-byte segment
  EXPECT_EQ(host.readMemory(0x1000, 2), (Bytes{0xFF, 0xFF}));
  EXPECT_EQ(host.readMemory(0x1040, 2), (Bytes{0x11, 0x22}));

  // Main memory starts at 0x1100, inside the 512-byte segment 0x1000-0x11FF:
  // that first segment is partial and its erase leaves information memory.
  ASSERT_EQ(host.command(0x16, 0x10C0, 0xA502), kAcked);  // segment A
  for (uint16_t a : {0x10C0, 0x1100, 0x1200})
    ASSERT_EQ(host.command(0x12, a, 2, {0x33, 0x44}), kAcked);
  EXPECT_EQ(host.command(0x16, 0x1150, 0xA502), kAcked);
  EXPECT_EQ(host.readMemory(0x1100, 2), (Bytes{0xFF, 0xFF}));
  EXPECT_EQ(host.readMemory(0x10C0, 2), (Bytes{0x33, 0x44}));
  EXPECT_EQ(host.readMemory(0x1200, 2), (Bytes{0x33, 0x44}));

  EXPECT_EQ(host.command(0x16, 0xFFFF, 0xA504), kAcked);  // main memory
  EXPECT_EQ(host.command(0x1C, 0x1100, 0x10000 - 0x1100), kAcked);
  EXPECT_EQ(host.readMemory(0x1040, 2), (Bytes{0x11, 0x22}));  // info kept

  EXPECT_EQ(host.command(0x18, 0xFFFF, 0xA506), kAcked);  // main and info
  EXPECT_EQ(host.readMemory(0x1040, 2), (Bytes{0xFF, 0xFF}));
  // The loader cleared LOCKA at entry: segment A goes with the rest.
  EXPECT_EQ(host.readMemory(0x10C0, 2), (Bytes{0xFF, 0xFF}));
}

TEST(SimLoader, VersionTwoLoadersKnowNeitherEraseCheckNorTxBslVersion) {
  for (const char *version : {"0202", "0200", "0161"}) {
    SCOPED_TRACE(version);
    SimProcess sim({"--bsl-version", version});
    ScriptedHost host(sim);
    host.enterAndUnlock();
    const bool old = std::string(version) < "0200";
    EXPECT_EQ(host.command(0x1C, 0x8000, 2), old ? kAcked : kRefused);
    host.drain();
    if (old) {
      const auto frame = host.dataAnswer(0x1E, 0, 0, 22);
      ASSERT_TRUE(frame);
      EXPECT_TRUE(frame->valid());
    } else {
      EXPECT_EQ(host.command(0x1E, 0, 0), kRefused);
    }
  }
}

TEST(SimLoader, IdentityBytesFollowTheOptions) {
  SimProcess sim({"--chip-id", "F249", "--bsl-version", "0161"});
  ScriptedHost host(sim);
  host.enterAndUnlock();
  EXPECT_EQ(host.readMemory(0x0FF0, 2), (Bytes{0xF2, 0x49}));
  EXPECT_EQ(host.readMemory(0x0FFA, 2), (Bytes{0x01, 0x61}));
  const auto frame = host.dataAnswer(0x1E, 0, 0, 22);
  ASSERT_TRUE(frame);
  // Header 80 00, L1 = L2 = 16 and the checksum over all of it.
  EXPECT_TRUE(frame->valid());
  ASSERT_EQ(frame->payload.size(), 16u);
  EXPECT_EQ(frame->payload[0], 0xF2);
  EXPECT_EQ(frame->payload[1], 0x49);
  EXPECT_EQ(frame->payload[10], 0x01);
  EXPECT_EQ(frame->payload[11], 0x61);
}

struct BaudCase {
  uint32_t baud;
  uint16_t address, length;
};

void PrintTo(const BaudCase &c, std::ostream *os) { *os << c.baud; }

class SimLoaderBaud : public ::testing::TestWithParam<BaudCase> {};

TEST_P(SimLoaderBaud, AckAtTheOldSpeedThenOnlyTheNewSpeedWorks) {
  const BaudCase &c = GetParam();
  SimProcess sim;
  ScriptedHost host(sim);
  host.enterLoader();
  EXPECT_EQ(host.command(0x20, c.address, c.length), kAcked);  // at 9600
  if (c.baud != 9600) {
    // Still at 9600, the host's sync arrives garbled: no valid answer.
    host.write({0x80});
    Bytes r = host.read(1, kSilenceMs);
    EXPECT_TRUE(r.empty() || r[0] != 0x90);
    host.drain();
  }
  host.setSpeed(c.baud);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));  // the settle
  EXPECT_EQ(host.password(), kAcked);
  EXPECT_EQ(host.readMemory(0x0FF0, 2), (Bytes{0xF2, 0x37}));
}

// The F2xx settings of the 2.02 loader; for 9600 not the F1xx 80 85.
INSTANTIATE_TEST_SUITE_P(Speeds, SimLoaderBaud,
                         ::testing::Values(BaudCase{9600, 0x8880, 0xFF00},
                                           BaudCase{19200, 0x8B00, 0xFF01},
                                           BaudCase{38400, 0x8C80, 0xFF02}),
                         [](const auto &info) {
                           return std::to_string(info.param.baud);
                         });

struct SettleCase {
  const char *name;
  std::vector<std::string> simArgs;
  int waitMs;  // after the acknowledgement, before the sync
  bool answered;
};

void PrintTo(const SettleCase &c, std::ostream *os) { *os << c.name; }

class SimLoaderSettle : public ::testing::TestWithParam<SettleCase> {};

// What the host sends while the loader's clock settles is lost; the window
// starts when the acknowledgement has left.
TEST_P(SimLoaderSettle, BytesWithinTheWindowAfterASpeedChangeAreLost) {
  const SettleCase &c = GetParam();
  SimProcess sim(c.simArgs);
  ScriptedHost host(sim);
  host.enterLoader();
  ASSERT_EQ(host.command(0x20, 0x8C80, 0xFF02), kAcked);
  host.setSpeed(38400);
  std::this_thread::sleep_for(std::chrono::milliseconds(c.waitMs));
  host.write({0x80});
  EXPECT_EQ(host.readAnswer(kSilenceMs), c.answered ? kAcked : kNone);
  // The loader itself is unharmed: the frame after an answered sync, or a
  // later sync and frame, are taken.
  if (!c.answered) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    host.drain();
    EXPECT_EQ(host.password(), kAcked);
    return;
  }
  host.write(commandFrame(0x10, 0xFFFF, 0xFFFF, Bytes(32, 0xFF)));
  EXPECT_EQ(host.readAnswer(), kAcked);
}

// A 200 ms window keeps the "lost" rows clear of scheduling delays; the
// default's 10 ms shows in the row that waits 30.
INSTANTIATE_TEST_SUITE_P(
    Windows, SimLoaderSettle,
    ::testing::Values(
        SettleCase{"DefaultWaitedOut", {}, 30, true},
        SettleCase{"LongWindowAtOnce", {"--settle-ms", "200"}, 0, false},
        SettleCase{"LongWindowHalfWay", {"--settle-ms", "200"}, 100, false},
        SettleCase{"LongWindowWaitedOut", {"--settle-ms", "200"}, 260, true},
        SettleCase{"NoWindowAtOnce", {"--settle-ms", "0"}, 0, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SimLoader,
     RefusedBaudChangeKeepsTheSpeedAndAHostAtAnotherSpeedGetsNothing) {
  SimProcess sim;
  ScriptedHost host(sim);
  host.enterLoader();
  EXPECT_EQ(host.command(0x20, 0x8C80, 0xFF03), kRefused);
  EXPECT_EQ(host.password(), kAcked);  // still 9600
  // A host that switches without telling the loader.
  host.setSpeed(38400);
  host.write({0x80});
  Bytes r = host.read(1, kSilenceMs);
  EXPECT_TRUE(r.empty() || r[0] != 0x90);
}

TEST(SimLoader, LoadPcStartsTheProgramThere) {
  SimProcess sim;
  ScriptedHost host(sim);
  host.enterAndUnlock();
  ASSERT_EQ(host.command(0x12, 0xFFFE, 2, {0x00, 0xC0}), kAcked);
  ASSERT_EQ(host.command(0x12, 0xC000, 2, {0x31, 0x40}), kAcked);
  EXPECT_EQ(host.command(0x1A, 0xC000, 0xFFFF), kAcked);
  host.setSpeed(1200);
  host.write({0xDB});
  EXPECT_EQ(host.read(1), Bytes{0xDB});
}

TEST(SimLoader, LoadOptionPresetsFlashAndMemoryOptionMovesIt) {
  std::string image;
  {
    SimProcess first;
    ScriptedHost host(first);
    host.enterAndUnlock();
    ASSERT_EQ(host.command(0x12, 0xE000, 4, {1, 2, 3, 4}), kAcked);
    std::vector<uint8_t> dump = first.stop();
    ASSERT_EQ(dump.size(), 65536u);
    image.assign(dump.begin(), dump.end());
  }
  const TempFile file(image, "vsim-image");
  const char *path = file.path();
  ASSERT_NE(*path, '\0');
  {
    SimProcess sim({"--load", path, "--memory", "main=E000-FFFF"});
    ScriptedHost host(sim);
    host.enterAndUnlock();
    EXPECT_EQ(host.readMemory(0xE000, 4), (Bytes{1, 2, 3, 4}));
    // 0x8000 is no memory in this map: nothing holds the bytes.
    EXPECT_EQ(host.command(0x12, 0x8000, 2, {0x12, 0x34}), kRefused);
    EXPECT_EQ(host.readMemory(0x8000, 2), (Bytes{0x00, 0x00}));
    EXPECT_EQ(host.command(0x16, 0x8000, 0xA502), kRefused);
  }
}

}  // namespace
}  // namespace vandrel::test
