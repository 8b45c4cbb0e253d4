// SPDX-License-Identifier: MIT
// Failures of write and read on an open port, which a pseudo-terminal cannot
// be made to produce: the status each step returns, the trail of checks it
// logs on the way out, and what reached the line before the failure.
#include <errno.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <poll.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Vandrel.h"
#include "support/log_capture.h"
#include "support/scripted_loader.h"
#include "support/syscall_seam.h"
#include "support/temp_dir.h"
#include "support/ti_txt_images.h"

namespace {

namespace seam = vandrel::test::seam;
using vandrel::test::Bytes;
using vandrel::test::LoaderLine;
using vandrel::test::LogCapture;

enum class Seam { kWrite, kRead };

struct FailureCase {
  const char *name;
  // The step under test on the host side of the line; `image` is a small
  // TI-TXT file for the transfer.
  std::function<int(int fd, const std::string &image)> call;
  Seam seam;
  int error;
  int skip;         // calls on the port that still succeed first
  int every;        // then every this many calls fails
  int syncAnswers;  // how many of the host's syncs are answered with 0x90
  int status;
  std::vector<std::string> trail;  // as LogCapture::trail() writes it
  Bytes onTheLine;                 // what the host wrote before it gave up
  std::optional<int> outputFlushes;
};

void PrintTo(const FailureCase &c, std::ostream *out) { *out << c.name; }

// The loader's side of the line: records every byte the host writes and
// answers the first `answers` sync bytes with 0x90 (or calibration offers
// with 0xDB, as the application does), each after the host has written it
// (the host flushes its input before every sync).
class SyncResponder {
 public:
  SyncResponder(int peer, int answers)
      : thread_([this, peer, answers] { run(peer, answers); }) {}
  ~SyncResponder() { stop(); }
  // Stops reading and gives what the host wrote.
  Bytes stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return seen_;
  }

 private:
  void run(int peer, int answers) {
    while (!stop_) {
      pollfd p{peer, POLLIN, 0};
      if (poll(&p, 1, 10) <= 0) continue;
      uint8_t byte = 0;
      if (read(peer, &byte, 1) != 1) continue;
      seen_.push_back(byte);
      if ((byte != 0x80 && byte != 0xDB) || answers == 0) continue;
      const uint8_t answer = byte == 0x80 ? 0x90 : 0xDB;
      if (write(peer, &answer, 1) == 1) --answers;
    }
  }
  std::atomic<bool> stop_{false};
  Bytes seen_;
  std::thread thread_;
};

class PortFailures : public testing::TestWithParam<FailureCase> {
 protected:
  void TearDown() override { seam::disarmAll(); }
};

TEST_P(PortFailures, EndWithTheirStatusAndCheckTrail) {
  const FailureCase &c = GetParam();
  const vandrel::test::TempDir dir("vwrfail");
  ASSERT_FALSE(dir.path().empty());
  const std::string image = dir.path() + "/image.txt";
  ASSERT_TRUE(vandrel::test::writeTiTxt(
      image, {{0xC000, vandrel::test::patternBytes(16, 7)}}));

  // A short read timeout: a step that waits for an answer it should not
  // expect fails in half a second instead of two.
  LoaderLine line(5);
  SyncResponder loader(line.peer(), c.syncAnswers);
  LogCapture callbacks;
  seam::countFlushes(line.host());
  seam::arm(c.seam == Seam::kWrite ? seam::writeArm : seam::readArm,
            line.host(), c.error, c.skip, c.every);
  const int status = c.call(line.host(), image);
  seam::disarmAll();

  EXPECT_EQ(status, c.status);
  EXPECT_EQ(callbacks.trail(), c.trail);
  // Bytes still in the line after the call reach the responder within
  // its next poll.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(loader.stop(), c.onTheLine);
  if (c.outputFlushes) {
    EXPECT_EQ(seam::flushCalls.load(), *c.outputFlushes);
  }
}

int sendOneFrame(int fd, const std::string &) {
  const uint8_t data[2] = {0x12, 0x34};
  return SendMessage(fd, 0x12, 0xC000, 2, data, sizeof data);
}
int calibrate(int fd, const std::string &) { return CalibrateDCO(fd); }
int transferImage(int fd, const std::string &image) {
  return transferMSP430TXTFile(fd, image.c_str(), 0, 0, 0xFFFF, 0, 100);
}

const std::string kWriteFailed = "BlockingWrite: bytesWritten != -1";
const std::string kFrameShort = "SendMessage: bytesWritten == commandLen";
const std::string kBlockFailed = "SendData: status == kStatusSuccess";
const std::string kSendData = "-> sendData:16 bytes at 0xC000\n";
const std::string kEraseFailed = "eraseSegment: status == kStatusSuccess";

INSTANTIATE_TEST_SUITE_P(
    Steps, PortFailures,
    testing::Values(
        FailureCase{"SyncByteWriteFails",
                    sendOneFrame,
                    Seam::kWrite,
                    EIO,
                    0,
                    1,
                    0,
                    kStatusDeviceError,
                    {kWriteFailed, "EstablishSync: numBytes >= 0",
                     "SendMessage: status == kStatusSuccess"},
                    {},
                    std::nullopt},
        // The sync byte goes out and is answered; the frame's
        // header does not.
        FailureCase{"FrameByteWriteFails",
                    sendOneFrame,
                    Seam::kWrite,
                    ENXIO,
                    1,
                    1,
                    1,
                    kStatusDeviceError,
                    {kWriteFailed, kFrameShort},
                    {0x80},
                    std::nullopt},
        // A failure in the middle of the frame leaves the bytes
        // before it on the line, and no more.
        FailureCase{"FrameFailsAfterThreeBytes",
                    sendOneFrame,
                    Seam::kWrite,
                    EIO,
                    4,
                    1,
                    1,
                    kStatusDeviceError,
                    {kWriteFailed, kFrameShort},
                    {0x80, 0x80, 0x12, 0x06},
                    std::nullopt},
        FailureCase{"CalibrationWriteFails",
                    calibrate,
                    Seam::kWrite,
                    EIO,
                    0,
                    1,
                    0,
                    kStatusBadLength,
                    {"CalibrateDCO: numWritten == sizeof(writeBuffer)"},
                    {},
                    1},
        // The byte was offered and an answer waits; the failed read
        // ends the call before its closing flush.
        FailureCase{"CalibrationReadFails",
                    calibrate,
                    Seam::kRead,
                    EIO,
                    0,
                    1,
                    1,
                    kStatusIoError,
                    {"CalibrateDCO: numRead != -1"},
                    {0xDB},
                    1},
        // Each attempt's sync byte goes out and is answered, its
        // frame's first byte fails: three attempts, then two rounds of
        // erasing the block's segment, whose frames fail alike, and the
        // block counts as refused.
        FailureCase{"EveryBlockAttemptFails",
                    transferImage,
                    Seam::kWrite,
                    EIO,
                    1,
                    2,
                    99,
                    kStatusDeviceError,
                    {"Total bytes to write: 16\n",
                     kSendData,
                     kWriteFailed,
                     kFrameShort,
                     kBlockFailed,
                     kSendData,
                     kWriteFailed,
                     kFrameShort,
                     kBlockFailed,
                     kSendData,
                     kWriteFailed,
                     kFrameShort,
                     kBlockFailed,
                     "The block at 0xC000 was refused three times: erasing "
                     "0xC000-0xC1FF and writing it again (1 of 2)\n",
                     kWriteFailed,
                     kFrameShort,
                     kEraseFailed,
                     "The block at 0xC000 was refused three times: erasing "
                     "0xC000-0xC1FF and writing it again (2 of 2)\n",
                     kWriteFailed,
                     kFrameShort,
                     kEraseFailed},
                    {0x80, 0x80, 0x80, 0x80, 0x80},
                    std::nullopt}),
    [](const testing::TestParamInfo<FailureCase> &info) {
      return std::string(info.param.name);
    });

}  // namespace
