// SPDX-License-Identifier: MIT
// The calibration handshake against an application played on the master
// side of a pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <thread>

#include "Vandrel.h"
#include "serial/serial_port.h"
#include "support/log_capture.h"
#include "support/scripted_loader.h"

namespace {

using vandrel::test::LoaderLine;
using vandrel::test::LogCapture;

// Answers the first calibration byte that arrives at 1200 baud with
// `answer`, or never when there is none; counts what it was offered.
class Application {
 public:
  explicit Application(std::optional<uint8_t> answer) : answer_(answer) {
    thread_ = std::thread([this] { Run(); });
  }
  ~Application() {
    stop_ = true;
    thread_.join();
  }

  int host() const { return line_.host(); }
  int offered() const { return offered_; }
  int otherBytes() const { return otherBytes_; }

 private:
  void Run() {
    bool answered = false;
    while (!stop_) {
      pollfd waiting{line_.peer(), POLLIN, 0};
      if (poll(&waiting, 1, 20) <= 0) continue;
      uint8_t bytes[64];
      const ssize_t n = read(line_.peer(), bytes, sizeof bytes);
      for (ssize_t i = 0; i < n; ++i) {
        if (bytes[i] != 0xDB || line_.speed() != 1200) {
          ++otherBytes_;
          continue;
        }
        ++offered_;
        if (answer_ && !answered) {
          line_.queue({*answer_});
          answered = true;
        }
      }
    }
  }

  LoaderLine line_;
  std::optional<uint8_t> answer_;
  std::atomic<int> offered_{0};
  std::atomic<int> otherBytes_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

bool NonBlocking(int fd) { return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }

TEST(CalibrateDCO, CalibrationByteAnsweredCompletesTheJob) {
  LogCapture callbacks;
  Application application(0xDB);
  EXPECT_EQ(CalibrateDCO(application.host()), kStatusSuccess);
  EXPECT_EQ(callbacks.messages(),
            std::vector<std::string>{"got a calibration byte\n"});
  EXPECT_GE(application.offered(), 1);
  EXPECT_EQ(application.otherBytes(), 0);
  EXPECT_TRUE(NonBlocking(application.host()));
}

TEST(CalibrateDCO, AnyOtherAnswerAsksForANewRun) {
  LogCapture callbacks;
  Application application(0x00);
  EXPECT_EQ(CalibrateDCO(application.host()), kStatusRetry);
  EXPECT_EQ(callbacks.messages(),
            std::vector<std::string>{"got unrecognized trash\n"});
  EXPECT_TRUE(NonBlocking(application.host()));
}

TEST(CalibrateDCO, SilentApplicationEndsInATimeout) {
  LogCapture callbacks;
  Application application(std::nullopt);
  EXPECT_EQ(CalibrateDCO(application.host()), kStatusTimeout);
  EXPECT_TRUE(
      callbacks.hasCheck("CalibrateDCO", "waited < kCalibrationWaitLimit"));
  EXPECT_EQ(callbacks.messages().size(), 1u);
  EXPECT_GE(application.offered(), 1) << "the byte was never offered";
  EXPECT_EQ(application.otherBytes(), 0);
  EXPECT_TRUE(NonBlocking(application.host()));
}

TEST(CalibrateDCO, FailedSpeedChangeWritesNothingAndStaysBlocking) {
  // A socket has no line speed to set.
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  vandrel::serial::adoptPort(ends[0]);
  LogCapture callbacks;
  EXPECT_EQ(CalibrateDCO(ends[0]), -1);
  EXPECT_TRUE(callbacks.hasCheck("CalibrateDCO", "status == kStatusSuccess"));
  EXPECT_FALSE(NonBlocking(ends[0]));
  uint8_t byte;
  EXPECT_EQ(recv(ends[1], &byte, 1, MSG_DONTWAIT), -1) << "a byte was written";
  close(ends[0]);
  close(ends[1]);
}

}  // namespace
