// SPDX-License-Identifier: MIT
// The loader's framing layer against a pseudo-terminal whose other side the
// test plays: exact frame bytes, the checksum, and every answer the loader
// can give to a synchronisation byte, an acknowledgement or a data frame.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <iomanip>
#include <memory>

#include "Vandrel.h"
#include "serial/serial_port.h"
#include "support/log_capture.h"
#include "support/scripted_loader.h"

namespace {

using vandrel::test::Bytes;
using vandrel::test::LoaderLine;
using vandrel::test::LogCapture;
using namespace std::chrono_literals;

// A descriptor on which a read or a write fails at once.
class FailingDescriptor {
 public:
  // Taken as the library's port, so that the calls reach it.
  explicit FailingDescriptor(int flags) : fd_(open("/dev/null", flags)) {
    vandrel::serial::adoptPort(fd_);
  }
  ~FailingDescriptor() { close(fd_); }
  int fd() const { return fd_; }

 private:
  int fd_;
};

struct ChecksumCase {
  Bytes bytes;
  uint16_t checksum;
};

// Shows the bytes and the checksum in test listings, not the vector's
// pointers, which change from run to run.
void PrintTo(const ChecksumCase &c, std::ostream *out) {
  *out << "{" << std::hex << std::uppercase << std::setfill('0');
  for (size_t i = 0; i < c.bytes.size(); ++i) {
    *out << (i == 0 ? "" : " ") << std::setw(2) << int{c.bytes[i]};
  }
  *out << "} = " << std::setw(4) << c.checksum;
}

class Checksum : public testing::TestWithParam<ChecksumCase> {};

TEST_P(Checksum, IsTheInvertedXorOfEvenAndOddBytes) {
  const auto &c = GetParam();
  EXPECT_EQ(
      CalculateChecksum(c.bytes.data(), static_cast<uint32_t>(c.bytes.size())),
      c.checksum);
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, Checksum,
    testing::Values(
        ChecksumCase{{}, 0xFFFF}, ChecksumCase{{0x01, 0x02, 0x03}, 0xFDFD},
        ChecksumCase{{0x80, 0x18, 0x04, 0x04, 0xFF, 0xFF, 0x06, 0xA5}, 0xB982},
        ChecksumCase{{0x80, 0x00, 0x02, 0x02, 0xF2, 0x37}, 0xCA8F}));

struct FrameCase {
  const char *name;
  uint8_t command;
  uint32_t address;
  uint32_t lengthField;
  Bytes data;
  Bytes expected;  // empty: compare with the independent frame builder
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const FrameCase &c, std::ostream *out) { *out << c.name; }

// Plays the loader's side of synchronisation: answers each 0x80 that the
// host writes, once its input is flushed, with the next byte of `answers`;
// gives back what it read. Bounded: it waits at most 3 s for each byte.
std::future<Bytes> answerSyncs(const LoaderLine &line, Bytes answers) {
  return std::async(std::launch::async, [&line, answers] {
    Bytes seen;
    for (const uint8_t answer : answers) {
      // The byte that ends a wait for a frame between two tries is not
      // answered.
      Bytes sync;
      do {
        sync = line.written(1, 3s);
        if (!sync.empty()) seen.push_back(sync[0]);
      } while (!sync.empty() && sync[0] != 0x80);
      if (sync.empty()) break;
      if (write(line.peer(), &answer, 1) != 1) break;
    }
    return seen;
  });
}

class CommandFrames : public testing::TestWithParam<FrameCase> {};

TEST_P(CommandFrames, GoOutWholeAfterTheSyncExchange) {
  const auto &c = GetParam();
  LoaderLine line;
  auto syncs = answerSyncs(line, {0x90});
  ASSERT_EQ(
      SendMessage(line.host(), c.command, c.address, c.lengthField,
                  c.data.empty() ? nullptr : c.data.data(), c.data.size()),
      kStatusSuccess);
  ASSERT_EQ(syncs.get(), Bytes{0x80});

  Bytes expected = c.expected;
  if (expected.empty()) {
    expected = vandrel::test::commandFrame(
        c.command, static_cast<uint16_t>(c.address),
        static_cast<uint16_t>(c.lengthField), c.data);
  }
  EXPECT_EQ(line.written(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, CommandFrames,
    testing::Values(
        FrameCase{"MassErase",
                  0x18,
                  0xFFFF,
                  0xA506,
                  {},
                  {0x80, 0x18, 0x04, 0x04, 0xFF, 0xFF, 0x06, 0xA5, 0x82, 0xB9}},
        FrameCase{"ChangeBaudRate38400",
                  0x20,
                  0x8C80,
                  0xFF02,
                  {},
                  {0x80, 0x20, 0x04, 0x04, 0x80, 0x8C, 0x02, 0xFF, 0xF9, 0xA8}},
        FrameCase{"ReadTwoBytesAt0FF0",
                  0x14,
                  0x0FF0,
                  2,
                  {},
                  {0x80, 0x14, 0x04, 0x04, 0xF0, 0x0F, 0x02, 0x00, 0x89, 0xE0}},
        // Only the low 16 bits of the length field travel.
        FrameCase{
            "LengthFieldHighBitsDropped", 0x1A, 0x0000, 0x12345678, {}, {}},
        FrameCase{"ThreeDataBytes", 0x12, 0xF000, 3, {1, 2, 3}, {}},
        FrameCase{"FullFrame", 0x12, 0xFFFF, 250, Bytes(250, 0xA5), {}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SendMessage, FullFrameHasLengthFE) {
  LoaderLine line;
  auto syncs = answerSyncs(line, {0x90});
  const Bytes data(250, 0x3C);
  ASSERT_EQ(SendMessage(line.host(), 0x12, 0xF000, 250, data.data(), 250),
            kStatusSuccess);
  ASSERT_EQ(syncs.get(), Bytes{0x80});
  const Bytes written = line.written();
  ASSERT_EQ(written.size(), 260u);
  EXPECT_EQ(written[2], 0xFE);
  EXPECT_EQ(written[3], 0xFE);
}

TEST(SendMessage, KeepsTheLoadersTurnaroundBeforeTheFrame) {
  LoaderLine line;
  auto answered = std::async(std::launch::async, [&line] {
    const Bytes sync = line.written(1, 3s);
    const uint8_t ack = 0x90;
    const auto at = std::chrono::steady_clock::now();
    EXPECT_FALSE(sync.empty());
    EXPECT_EQ(write(line.peer(), &ack, 1), 1);
    return at;
  });
  ASSERT_EQ(SendMessage(line.host(), 0x18, 0xFFFF, 0xA506, nullptr, 0),
            kStatusSuccess);
  const auto ackAt = answered.get();
  ASSERT_EQ(line.written(1, 2s).size(), 1u);
  // The frame's first byte was written by now; it must not have been written
  // within 1.2 ms of the acknowledgement.
  const auto frameBy = std::chrono::steady_clock::now();
  EXPECT_GE(frameBy - ackAt, 1200us);
}

TEST(SendMessage, RefusesMoreThan250DataBytesBeforeTheLine) {
  LogCapture callbacks;
  LoaderLine line;
  const Bytes data(251, 0x00);
  EXPECT_EQ(SendMessage(line.host(), 0x12, 0xF000, 251, data.data(), 251),
            kStatusBadLength);
  EXPECT_TRUE(callbacks.hasCheck("SendMessage", "dataLength <= 250"));
  EXPECT_TRUE(line.written().empty()) << "not even the sync byte may go out";
}

TEST(SendMessage, WaitsForTheSyncAnswerBeforeTheFrame) {
  LoaderLine line;
  auto sent = std::async(std::launch::async, [&] {
    return SendMessage(line.host(), 0x18, 0xFFFF, 0xA506, nullptr, 0);
  });
  EXPECT_EQ(line.written(1, 2s), Bytes{0x80});
  EXPECT_TRUE(line.written(1, 50ms).empty())
      << "the frame went out before the loader answered";
  line.queue({0x90});
  EXPECT_EQ(line.written(10, 2s).size(), 10u);
  EXPECT_EQ(sent.get(), kStatusSuccess);
}

TEST(SendMessage, FailedSyncKeepsTheFrameAndLeavesATrail) {
  LogCapture callbacks;
  LoaderLine line(1);
  EXPECT_EQ(SendMessage(line.host(), 0x18, 0xFFFF, 0xA506, nullptr, 0),
            kStatusTimeout);
  EXPECT_EQ(line.written(), (Bytes{0x80, 0x00, 0x80, 0x00, 0x80}));
  ASSERT_EQ(callbacks.messages().size(), 2u);
  EXPECT_TRUE(callbacks.hasCheck("EstablishSync", "numBytes != 0"));
  EXPECT_TRUE(callbacks.hasCheck("SendMessage", "status == kStatusSuccess"));
}

TEST(SendMessageDeathTest, AddressAbove16BitsStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(SendMessage(-1, 0x12, 0x10000, 0, nullptr, 0),
               "BslSerial:[0-9]+: SendMessage: Assertion `address <= 0xFFFF' "
               "failed");
}

struct AnswerCase {
  const char *name;
  Bytes answer;  // empty: the loader stays silent
  int status;
  const char *check;  // nullptr: no check logged
  Bytes stale = {};   // waiting in the input before the call
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const AnswerCase &c, std::ostream *out) { *out << c.name; }

class SyncAnswers : public testing::TestWithParam<AnswerCase> {};

// `answer` holds the loader's answer to each try in turn; a sync is tried
// three times, each after the input is flushed, and only the last try's
// failure is logged.
TEST_P(SyncAnswers, GiveTheirStatus) {
  const auto &c = GetParam();
  LogCapture callbacks;
  LoaderLine line(1);
  line.queue(c.stale);
  auto syncs = answerSyncs(line, c.answer);
  EXPECT_EQ(EstablishSync(line.host()), c.status);
  Bytes written = syncs.get();
  const Bytes rest = line.written();
  written.insert(written.end(), rest.begin(), rest.end());
  const size_t tries = c.status == kStatusSuccess ? c.answer.size() : size_t{3};
  // Between two tries, 0x00: a loader that took the lost sync and waits
  // for a frame's header refuses that frame and waits for a sync again.
  Bytes expected = {0x80};
  for (size_t i = 1; i < tries; ++i) expected.insert(expected.end(), {0, 0x80});
  EXPECT_EQ(written, expected);
  if (c.check != nullptr) {
    EXPECT_TRUE(callbacks.hasCheck("EstablishSync", c.check));
    EXPECT_EQ(callbacks.messages().size(), 1u);
  } else {
    EXPECT_TRUE(callbacks.messages().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, SyncAnswers,
    testing::Values(
        AnswerCase{"Ack", {0x90}, kStatusSuccess, nullptr},
        AnswerCase{"NakEveryTry",
                   {0xA0, 0xA0, 0xA0},
                   kStatusUnexpected,
                   "sync[0] == 0x90"},
        AnswerCase{"Silence", {}, kStatusTimeout, "numBytes != 0"},
        // A lost or garbled answer costs a try, not the job.
        AnswerCase{"NakThenAck", {0xA0, 0x90}, kStatusSuccess, nullptr},
        AnswerCase{"NakNakAck", {0xA0, 0xA0, 0x90}, kStatusSuccess, nullptr},
        // A byte left from an earlier exchange is not taken for the answer.
        AnswerCase{"StaleAckIsFlushed",
                   {0xA0, 0xA0, 0xA0},
                   kStatusUnexpected,
                   "sync[0] == 0x90",
                   {0x90}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(EstablishSync, FailedWriteAndFailedReadHaveTheirOwnStatus) {
  LogCapture callbacks;
  const FailingDescriptor readOnly(O_RDONLY);
  EXPECT_EQ(EstablishSync(readOnly.fd()), kStatusDeviceError);
  EXPECT_TRUE(callbacks.hasCheck("EstablishSync", "numBytes >= 0"));

  const FailingDescriptor writeOnly(O_WRONLY);
  EXPECT_EQ(EstablishSync(writeOnly.fd()), kStatusBadLength);
  EXPECT_TRUE(callbacks.hasCheck("EstablishSync", "numBytes == 1"));
}

class AckAnswers : public testing::TestWithParam<AnswerCase> {};

TEST_P(AckAnswers, GiveTheirStatus) {
  const auto &c = GetParam();
  LogCapture callbacks;
  LoaderLine line(1);
  line.queue(c.answer);
  EXPECT_EQ(WaitForAck(line.host()), c.status);
  EXPECT_TRUE(line.written().empty());
  if (c.check != nullptr) {
    EXPECT_TRUE(callbacks.hasCheck("WaitForAck", c.check));
  } else {
    EXPECT_TRUE(callbacks.messages().empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, AckAnswers,
    testing::Values(
        AnswerCase{"Ack", {0x90}, kStatusSuccess, nullptr},
        AnswerCase{"Nak", {0xA0}, kStatusUnexpected, "readResponse[0] == 0x90"},
        AnswerCase{"Silence", {}, kStatusTimeout, "numBytes != 0"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(WaitForAck, FailedReadIsBadLength) {
  LogCapture callbacks;
  const FailingDescriptor writeOnly(O_WRONLY);
  EXPECT_EQ(WaitForAck(writeOnly.fd()), kStatusBadLength);
  EXPECT_TRUE(callbacks.hasCheck("WaitForAck", "numBytes == 1"));
}

TEST(WaitForData, ValidFrameYieldsItsPayloadWhateverItsHead) {
  for (const Bytes &frame :
       {Bytes{0x80, 0x00, 0x02, 0x02, 0xF2, 0x37, 0x8F, 0xCA},
        vandrel::test::dataFrame({0xF2, 0x37}),
        // The head bytes after 0x80 are not examined, only checksummed.
        Bytes{0x80, 0x11, 0x22, 0x33, 0xF2, 0x37, 0xAF, 0xEA}}) {
    LogCapture callbacks;
    LoaderLine line;
    line.queue(frame);
    uint8_t payload[2] = {0, 0};
    EXPECT_EQ(WaitForData(line.host(), payload, 2), kStatusSuccess);
    EXPECT_EQ(payload[0], 0xF2);
    EXPECT_EQ(payload[1], 0x37);
    EXPECT_TRUE(callbacks.messages().empty());
  }
}

TEST(WaitForData, ShortFrameTimesOutThoughBytesCame) {
  LogCapture callbacks;
  LoaderLine line(1);
  line.queue({0x80, 0x00, 0x02});
  uint8_t payload[2];
  EXPECT_EQ(WaitForData(line.host(), payload, 2), kStatusTimeout);
  EXPECT_TRUE(callbacks.hasCheck("WaitForData", "bytesRead != 0"));
}

TEST(WaitForData, SilenceIsATimeout) {
  LogCapture callbacks;
  LoaderLine line(1);
  uint8_t payload[2];
  EXPECT_EQ(WaitForData(line.host(), payload, 2), kStatusTimeout);
  EXPECT_TRUE(callbacks.hasCheck("WaitForData", "bytesRead != 0"));
}

TEST(WaitForData, WrongFirstByteConsumesOnlyThatByte) {
  LogCapture callbacks;
  LoaderLine line(1);
  line.queue({0x55, 0x01, 0x02});
  uint8_t payload[2];
  EXPECT_EQ(WaitForData(line.host(), payload, 2), kStatusUnexpected);
  EXPECT_TRUE(callbacks.hasCheck("WaitForData", "response[0] == 0x80"));
  uint8_t rest[4];
  EXPECT_EQ(read(line.host(), rest, sizeof rest), 2);
  EXPECT_EQ(rest[0], 0x01);
}

TEST(WaitForData, BadChecksumPassesValidatePacketsStatus) {
  LogCapture callbacks;
  LoaderLine line;
  Bytes frame = vandrel::test::dataFrame({0xF2, 0x37});
  frame.back() ^= 0x01;
  line.queue(frame);
  uint8_t payload[2];
  EXPECT_EQ(WaitForData(line.host(), payload, 2), kStatusBadChecksum);
  EXPECT_TRUE(callbacks.hasCheck(
      "ValidatePacket", "HIBYTE(checksum) == inPacket[inPacketLen-1]"));
  EXPECT_TRUE(callbacks.hasCheck("WaitForData", "status == kStatusSuccess"));
}

TEST(WaitForData, MoreThanOneFrameHoldsIsRefusedUnread) {
  LogCapture callbacks;
  LoaderLine line(1);
  line.queue({0x80});
  std::vector<uint8_t> payload(251);
  EXPECT_EQ(WaitForData(line.host(), payload.data(), 251), kStatusBadLength);
  EXPECT_TRUE(callbacks.hasCheck("WaitForData", "len <= 250"));
  uint8_t pending;
  EXPECT_EQ(read(line.host(), &pending, 1), 1) << "nothing may be read";
}

TEST(WaitForData, FailedReadIsBadLength) {
  LogCapture callbacks;
  const FailingDescriptor writeOnly(O_WRONLY);
  uint8_t payload[2];
  EXPECT_EQ(WaitForData(writeOnly.fd(), payload, 2), kStatusBadLength);
  EXPECT_TRUE(callbacks.hasCheck("WaitForData", "bytesRead == 1"));
}

struct PacketCase {
  const char *name;
  Bytes packet;
  int status;
  const char *check;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const PacketCase &c, std::ostream *out) { *out << c.name; }

class InvalidPackets : public testing::TestWithParam<PacketCase> {};

TEST_P(InvalidPackets, AreRefusedWithTheirCheck) {
  const auto &c = GetParam();
  LogCapture callbacks;
  // On the heap, so that a read before or behind the packet is caught by the
  // sanitizer build.
  const auto packet = std::make_unique<uint8_t[]>(c.packet.size());
  std::copy(c.packet.begin(), c.packet.end(), packet.get());
  EXPECT_EQ(
      ValidatePacket(packet.get(), static_cast<uint32_t>(c.packet.size())),
      c.status);
  ASSERT_EQ(callbacks.messages().size(), 1u);
  EXPECT_TRUE(callbacks.hasCheck("ValidatePacket", c.check));
}

INSTANTIATE_TEST_SUITE_P(
    Packets, InvalidPackets,
    testing::Values(PacketCase{"WrongHeader",
                               {0x81, 0x00, 0x02, 0x02, 0xF2, 0x37, 0x8F, 0xCA},
                               kStatusUnexpected,
                               "inPacket[0] == 0x80"},
                    PacketCase{"WrongLowByte",
                               {0x80, 0x00, 0x02, 0x02, 0xF2, 0x37, 0x8E, 0xCA},
                               kStatusBadChecksum,
                               "LOBYTE(checksum) == inPacket[inPacketLen-2]"},
                    PacketCase{"WrongHighByte",
                               {0x80, 0x00, 0x02, 0x02, 0xF2, 0x37, 0x8F, 0xCB},
                               kStatusBadChecksum,
                               "HIBYTE(checksum) == inPacket[inPacketLen-1]"},
                    PacketCase{"NoRoomForTheChecksum",
                               {0x80},
                               kStatusBadLength,
                               "inPacketLen >= 2"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ValidatePacket, EmptyPacketIsNeverRead) {
  LogCapture callbacks;
  EXPECT_EQ(ValidatePacket(nullptr, 0), kStatusBadLength);
  EXPECT_TRUE(callbacks.hasCheck("ValidatePacket", "inPacketLen >= 2"));
}

}  // namespace
