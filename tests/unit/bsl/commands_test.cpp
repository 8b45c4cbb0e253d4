// SPDX-License-Identifier: MIT
// The loader commands against a loader played on a pseudo-terminal: the
// frame each one sends, what it makes of the loader's answers, and the
// arguments it refuses before anything reaches the line.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>

#include "Vandrel.h"
#include "serial/serial_port.h"
#include "support/log_capture.h"
#include "support/scripted_loader.h"

namespace {

using vandrel::test::Bytes;
using vandrel::test::dataFrame;
using vandrel::test::LogCapture;
using vandrel::test::ScriptedLoader;

struct AckedCommand {
  const char *name;
  const char *function;
  std::function<int(int)> call;
  uint8_t command;
  uint16_t address;
  uint16_t lengthField;
  Bytes data;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const AckedCommand &c, std::ostream *out) { *out << c.name; }

class AckedCommands : public testing::TestWithParam<AckedCommand> {};

TEST_P(AckedCommands, SendTheirFrame) {
  const auto &c = GetParam();
  LogCapture callbacks;
  ScriptedLoader loader;
  ASSERT_EQ(c.call(loader.host()), kStatusSuccess);
  const auto frames = loader.frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].command, c.command);
  EXPECT_EQ(frames[0].address, c.address);
  EXPECT_EQ(frames[0].lengthField, c.lengthField);
  EXPECT_EQ(frames[0].data, c.data);
  EXPECT_TRUE(frames[0].checksumValid);
  EXPECT_TRUE(frames[0].lengthsAgree);
  EXPECT_TRUE(loader.stray().empty());
  EXPECT_EQ(callbacks.checks().size(), 0u);
}

TEST_P(AckedCommands, PassARefusalOnWithTheirOwnCheck) {
  const auto &c = GetParam();
  LogCapture callbacks;
  ScriptedLoader loader({Bytes{0xA0}});
  EXPECT_EQ(c.call(loader.host()), kStatusUnexpected);
  EXPECT_TRUE(callbacks.hasCheck("WaitForAck", "readResponse[0] == 0x90"));
  EXPECT_TRUE(callbacks.hasCheck(c.function, "status == kStatusSuccess"));
  EXPECT_EQ(callbacks.checks().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, AckedCommands,
    testing::Values(
        AckedCommand{
            "MassErase", "MassErase", MassErase, 0x18, 0xFFFF, 0xA506, {}},
        AckedCommand{"LockSectionA",
                     "LockSectionA",
                     LockSectionA,
                     0x18,
                     0xFFFF,
                     0xA506,
                     {}},
        AckedCommand{"SendPassword", "SendPassword", SendPassword, 0x10, 0xFFFF,
                     0xFFFF, Bytes(32, 0xFF)},
        AckedCommand{"SendLoadPC",
                     "SendLoadPC",
                     [](int fd) { return SendLoadPC(fd, 0xC000); },
                     0x1A,
                     0xC000,
                     0xFFFF,
                     {}},
        AckedCommand{"ChangeBaudRate9600",
                     "ChangeBaudRate",
                     [](int fd) { return ChangeBaudRate(fd, 9600); },
                     0x20,
                     // The F2xx clock bytes (the F1xx send 80 85).
                     0x8880,
                     0xFF00,
                     {}},
        AckedCommand{"ChangeBaudRate19200",
                     "ChangeBaudRate",
                     [](int fd) { return ChangeBaudRate(fd, 19200); },
                     0x20,
                     0x8B00,
                     0xFF01,
                     {}},
        AckedCommand{"ChangeBaudRate38400",
                     "ChangeBaudRate",
                     [](int fd) { return ChangeBaudRate(fd, 38400); },
                     0x20,
                     0x8C80,
                     0xFF02,
                     {}},
        AckedCommand{"SendData3", "SendData",
                     [](int fd) {
                       const uint8_t bytes[3] = {1, 2, 3};
                       return SendData(fd, 0xF000, bytes, 3);
                     },
                     0x12, 0xF000, 3, Bytes{1, 2, 3}},
        AckedCommand{"SendData250", "SendData",
                     [](int fd) {
                       const Bytes bytes(250, 0x5A);
                       return SendData(fd, 0xFF06, bytes.data(), 250);
                     },
                     0x12, 0xFF06, 250, Bytes(250, 0x5A)},
        AckedCommand{"SendData0",
                     "SendData",
                     [](int fd) { return SendData(fd, 0xF000, nullptr, 0); },
                     0x12,
                     0xF000,
                     0,
                     {}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ChangeBaudRate, SwitchesTheHostOnlyAfterTheAcknowledgement) {
  ScriptedLoader loader;
  ASSERT_EQ(loader.speed(), 9600u);
  ASSERT_EQ(ChangeBaudRate(loader.host(), 38400), kStatusSuccess);
  const auto frames = loader.frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].speedWhenReceived, 9600u);
  EXPECT_EQ(loader.speed(), 38400u);
}

TEST(ChangeBaudRate, RefusedChangeKeepsTheSpeed) {
  ScriptedLoader loader({Bytes{0xA0}});
  EXPECT_EQ(ChangeBaudRate(loader.host(), 38400), kStatusUnexpected);
  EXPECT_EQ(loader.speed(), 9600u);
}

TEST(ChangeBaudRate, UnsupportedRateSendsNothingAndLogsNothing) {
  LogCapture callbacks;
  ScriptedLoader loader;
  EXPECT_EQ(ChangeBaudRate(loader.host(), 57600), kStatusUnexpected);
  EXPECT_TRUE(callbacks.messages().empty());
  EXPECT_TRUE(loader.frames().empty());
  EXPECT_TRUE(loader.stray().empty());
  EXPECT_EQ(loader.speed(), 9600u);
}

TEST(ChangeBaudRate, FailedSpeedChangePassesMinusOne) {
  // A socket talks like the line but has no line speed to set.
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  const uint8_t answers[2] = {0x90, 0x90};
  ASSERT_EQ(write(ends[1], answers, sizeof answers), 2);
  vandrel::serial::adoptPort(ends[0]);
  LogCapture callbacks;
  EXPECT_EQ(ChangeBaudRate(ends[0], 38400), -1);
  EXPECT_TRUE(callbacks.hasCheck("ChangeBaudRate", "status == kStatusSuccess"));
  close(ends[0]);
  close(ends[1]);
}

TEST(ReadMemory, ReturnsThePayloadOfTheDataFrame) {
  ScriptedLoader loader({dataFrame({0xDE, 0xAD, 0xBE, 0xEF})});
  uint8_t buffer[4] = {};
  ASSERT_EQ(ReadMemory(loader.host(), 0x1000, 4, buffer), kStatusSuccess);
  EXPECT_EQ(Bytes(buffer, buffer + 4), (Bytes{0xDE, 0xAD, 0xBE, 0xEF}));
  const auto frames = loader.frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].command, 0x14);
  EXPECT_EQ(frames[0].address, 0x1000);
  EXPECT_EQ(frames[0].lengthField, 4);
  EXPECT_TRUE(frames[0].data.empty());
}

TEST(ReadMemory, RefusesOutOfRangeArgumentsBeforeTheLine) {
  struct Case {
    uint32_t offset;
    uint32_t len;
    int status;
    const char *check;
  };
  for (const Case &c : {Case{0x0FF0, 251, kStatusBadLength, "len <= 250"},
                        Case{0x10000, 2, kStatusUnexpected, "offset <= 0xFFFF"},
                        // The length is tested first.
                        Case{0x10000, 251, kStatusBadLength, "len <= 250"}}) {
    LogCapture callbacks;
    ScriptedLoader loader;
    std::vector<uint8_t> buffer(251);
    EXPECT_EQ(ReadMemory(loader.host(), c.offset, c.len, buffer.data()),
              c.status);
    EXPECT_TRUE(callbacks.hasCheck("ReadMemory", c.check));
    EXPECT_EQ(callbacks.messages().size(), 1u);
    EXPECT_TRUE(loader.frames().empty());
    EXPECT_TRUE(loader.stray().empty());
  }
}

struct IdentityCase {
  const char *name;
  std::function<int(int)> call;
  uint16_t address;
  Bytes reported;
  int status;
  const char *message;  // nullptr: nothing logged
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const IdentityCase &c, std::ostream *out) { *out << c.name; }

class IdentityChecks : public testing::TestWithParam<IdentityCase> {};

TEST_P(IdentityChecks, CompareTheValueReadFirstByteHigh) {
  const auto &c = GetParam();
  LogCapture callbacks;
  ScriptedLoader loader({dataFrame(c.reported)});
  EXPECT_EQ(c.call(loader.host()), c.status);
  const auto frames = loader.frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].command, 0x14);
  EXPECT_EQ(frames[0].address, c.address);
  EXPECT_EQ(frames[0].lengthField, 2);
  if (c.message == nullptr) {
    EXPECT_TRUE(callbacks.messages().empty());
  } else {
    EXPECT_EQ(callbacks.messages(), std::vector<std::string>{c.message});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Identity, IdentityChecks,
    testing::Values(
        IdentityCase{"ChipIdMatches",
                     [](int fd) { return CheckChipId(fd, 0xF237); }, 0x0FF0,
                     Bytes{0xF2, 0x37}, kStatusSuccess, nullptr},
        IdentityCase{"ChipIdSwapped",
                     [](int fd) { return CheckChipId(fd, 0xF237); }, 0x0FF0,
                     Bytes{0x37, 0xF2}, kStatusWrongDevice, nullptr},
        // Only values up to 0xFFFF can match.
        IdentityCase{"ChipIdAbove16Bits",
                     [](int fd) { return CheckChipId(fd, 0x1F237); }, 0x0FF0,
                     Bytes{0xF2, 0x37}, kStatusWrongDevice, nullptr},
        IdentityCase{"VersionMatches",
                     [](int fd) { return CheckBslVersion(fd, 0x0202); }, 0x0FFA,
                     Bytes{0x02, 0x02}, kStatusSuccess, nullptr},
        IdentityCase{"VersionDiffers",
                     [](int fd) { return CheckBslVersion(fd, 0x0202); }, 0x0FFA,
                     Bytes{0x02, 0x01}, kStatusWrongDevice,
                     "expected version 0x0202, but chip is version 0x0201\n"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(CheckChipId, SilentLoaderLeavesATrailThroughReadMemory) {
  LogCapture callbacks;
  ScriptedLoader loader({std::nullopt}, 1);
  EXPECT_EQ(CheckChipId(loader.host(), 0xF237), kStatusTimeout);
  EXPECT_TRUE(callbacks.hasCheck("WaitForData", "bytesRead != 0"));
  EXPECT_TRUE(callbacks.hasCheck("ReadMemory", "status == kStatusSuccess"));
  EXPECT_TRUE(callbacks.hasCheck("CheckChipId", "status == kStatusSuccess"));
  EXPECT_EQ(callbacks.checks().size(), 3u);
}

TEST(SendData, LogsEveryCallBeforeAnythingIsSent) {
  LogCapture callbacks;
  ScriptedLoader loader;
  ASSERT_EQ(SendData(loader.host(), 0xF000, nullptr, 0), kStatusSuccess);
  EXPECT_EQ(callbacks.messages(),
            std::vector<std::string>{"-> sendData:0 bytes at 0xF000\n"});
}

TEST(SendData, TooManyBytesFailInTheFrameLayerWithNothingSent) {
  for (int count : {251, -1}) {
    LogCapture callbacks;
    ScriptedLoader loader;
    const Bytes bytes(251, 0);
    EXPECT_EQ(SendData(loader.host(), 0xF000, bytes.data(), count),
              kStatusBadLength);
    ASSERT_FALSE(callbacks.messages().empty());
    EXPECT_EQ(callbacks.messages()[0],
              "-> sendData:" + std::to_string(count) + " bytes at 0xF000\n");
    EXPECT_TRUE(callbacks.hasCheck("SendMessage", "dataLength <= 250"));
    EXPECT_TRUE(callbacks.hasCheck("SendData", "status == kStatusSuccess"));
    EXPECT_TRUE(loader.frames().empty());
    EXPECT_TRUE(loader.stray().empty());
  }
}

TEST(SendLoadPC, AddressAbove16BitsIsRefusedUnsent) {
  LogCapture callbacks;
  ScriptedLoader loader;
  EXPECT_EQ(SendLoadPC(loader.host(), 0x10000), kStatusFatal);
  EXPECT_TRUE(callbacks.hasCheck("SendLoadPC", "newPC <= 0xFFFF"));
  EXPECT_TRUE(loader.frames().empty());
  EXPECT_TRUE(loader.stray().empty());
}

}  // namespace
