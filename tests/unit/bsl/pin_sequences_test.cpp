// SPDX-License-Identifier: MIT
// The loader's entry and exit patterns as a line service sees them: the
// order of the line changes, the time each state is held, the flush at the
// end, and where a refused change stops the pattern.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <termios.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Vandrel.h"
#include "host/line_service.h"
#include "serial/serial_port.h"
#include "support/line_service.h"
#include "support/log_capture.h"
#include "support/pty_pair.h"
#include "support/temp_registry.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vandrel::test::LineService;
using vandrel::test::PtyPair;
using vandrel::test::TempRegistry;

constexpr int kDtr = 0;
constexpr int kRts = 1;
const std::string kStale = "stale";

struct Change {
  int gpio;
  int value;
  std::chrono::microseconds holdAtLeast;  // before the next change or return
};

struct Sequence {
  const char *name;
  int (*run)(int fd);
  std::vector<Change> changes;
  bool flushes;
};

const Sequence kReleaseLines{
    "ReleaseLines", ReleaseLines, {{kRts, 0, 0us}, {kDtr, 0, 100000us}}, false};
const Sequence kEnterBsl{"EnterBslMode",
                         EnterBslMode,
                         {{kRts, 0, 0us},
                          {kDtr, 0, 100000us},
                          {kDtr, 1, 10000us},
                          {kRts, 1, 10000us},
                          {kRts, 0, 10000us},
                          {kRts, 1, 10000us},
                          {kDtr, 0, 10000us},
                          {kRts, 0, 10000us}},
                         true};
const Sequence kLeaveBsl{"LeaveBslMode",
                         LeaveBslMode,
                         {{kRts, 0, 0us},
                          {kDtr, 0, 100000us},
                          {kDtr, 1, 10000us},
                          {kDtr, 0, 10000us}},
                         true};

void PrintTo(const Sequence &sequence, std::ostream *out) {
  *out << sequence.name;
}

const char *wrapperName(const Change &change) {
  if (change.gpio == kDtr) return change.value ? "AssertDtr" : "ReleaseDtr";
  return change.value ? "AssertRts" : "ReleaseRts";
}

class PinSequenceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registry_.writeLineService(lines_.socketPath());
    ASSERT_TRUE(vandrel::test::openLineClient(&gUserClient));
    fd_ = pty_.openSlave();
    ASSERT_GE(fd_, 0);
    vandrel::serial::adoptPort(fd_);
    // Raw, so that received bytes count as waiting without a line end.
    struct termios raw = pty_.slaveAttributes();
    cfmakeraw(&raw);
    ASSERT_TRUE(pty_.setSlaveAttributes(raw));
    // Bytes waiting on the port: a flush must discard them.
    ASSERT_TRUE(pty_.writeMaster(kStale));
    ASSERT_TRUE(waitForPending(static_cast<int>(kStale.size())));
  }

  void TearDown() override {
    if (gUserClient != 0) vandrel::host::userClientClose(gUserClient);
    gUserClient = 0;
  }

  int pending() const {
    int count = -1;
    return ioctl(fd_, FIONREAD, &count) == 0 ? count : -1;
  }

  bool waitForPending(int count) const {
    const auto deadline = Clock::now() + 1s;
    while (pending() != count) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  vandrel::test::LogCapture log_;
  TempRegistry registry_;
  LineService lines_;
  PtyPair pty_;
  int fd_ = -1;
};

class SequenceTest : public PinSequenceTest,
                     public ::testing::WithParamInterface<Sequence> {};

TEST_P(SequenceTest, ChangesTheLinesInOrderAndHoldsEachState) {
  const Sequence &sequence = GetParam();
  EXPECT_EQ(sequence.run(fd_), kStatusSuccess);
  const auto returned = Clock::now();
  EXPECT_TRUE(log_.messages().empty());

  const auto requests = lines_.requests();
  ASSERT_EQ(requests.size(), sequence.changes.size());
  for (size_t i = 0; i < requests.size(); ++i) {
    const Change &change = sequence.changes[i];
    EXPECT_EQ(requests[i].line, "0 " + std::to_string(change.gpio) + " " +
                                    std::to_string(change.value))
        << "change " << i;
    const auto next = i + 1 < requests.size() ? requests[i + 1].at : returned;
    EXPECT_GE(next - requests[i].at, change.holdAtLeast) << "change " << i;
  }
  EXPECT_EQ(pending(), sequence.flushes ? 0 : static_cast<int>(kStale.size()));
}

// The two sequences that end with a flush.
class FlushingSequenceTest : public SequenceTest {};

TEST_P(FlushingSequenceTest, APortThatCannotFlushRunsThePatternThenFails) {
  const Sequence &sequence = GetParam();
  // A pipe as the port: tcflush refuses it.
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  vandrel::serial::adoptPort(pipeFds[0]);
  EXPECT_EQ(sequence.run(pipeFds[0]), kStatusIoError);
  vandrel::serial::adoptPort(fd_);
  close(pipeFds[0]);
  close(pipeFds[1]);
  EXPECT_EQ(lines_.requests().size(), sequence.changes.size());
  EXPECT_EQ(log_.trail(), std::vector<std::string>{sequence.name +
                                                   std::string(": val == 0")});
}

TEST_P(SequenceTest, ADescriptorThatIsNotThePortMovesNoLine) {
  const Sequence &sequence = GetParam();
  // -1, and a descriptor of the same device that the library did not open.
  const int other = open(pty_.slavePath().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(other, 0);
  for (const int fd : {-1, other}) {
    log_.clearMessages();
    EXPECT_EQ(sequence.run(fd), kStatusNoPort) << fd;
    EXPECT_EQ(log_.trail(),
              std::vector<std::string>{sequence.name +
                                       std::string(": portOwned(fd)")});
  }
  close(other);
  EXPECT_TRUE(lines_.requests().empty());
  EXPECT_EQ(pending(), static_cast<int>(kStale.size())) << "it flushed";
}

TEST_P(SequenceTest, WithoutAConnectionOnlyWaitsAndFlushes) {
  const Sequence &sequence = GetParam();
  const uint32_t handle = gUserClient;
  gUserClient = 0;
  const auto start = Clock::now();
  const int status = sequence.run(fd_);
  const auto took = Clock::now() - start;
  gUserClient = handle;
  EXPECT_EQ(status, kStatusSuccess);
  std::chrono::microseconds waits{0};
  for (const Change &change : sequence.changes) waits += change.holdAtLeast;
  EXPECT_GE(took, waits);
  EXPECT_TRUE(lines_.requests().empty());
  EXPECT_TRUE(log_.messages().empty());
  EXPECT_EQ(pending(), sequence.flushes ? 0 : static_cast<int>(kStale.size()));
}

INSTANTIATE_TEST_SUITE_P(Patterns, SequenceTest,
                         ::testing::Values(kReleaseLines, kEnterBsl, kLeaveBsl),
                         [](const auto &info) {
                           return std::string(info.param.name);
                         });

INSTANTIATE_TEST_SUITE_P(Patterns, FlushingSequenceTest,
                         ::testing::Values(kEnterBsl, kLeaveBsl),
                         [](const auto &info) {
                           return std::string(info.param.name);
                         });

struct Refusal {
  const Sequence *sequence;
  size_t step;  // index of the refused change
};

void PrintTo(const Refusal &refusal, std::ostream *out) {
  *out << refusal.sequence->name << " step " << refusal.step + 1;
}

class RefusalTest : public PinSequenceTest,
                    public ::testing::WithParamInterface<Refusal> {};

TEST_P(RefusalTest, StopsAtTheRefusedChangeWithThreeLines) {
  const Sequence &sequence = *GetParam().sequence;
  const size_t step = GetParam().step;
  const Change &refused = sequence.changes[step];
  lines_.setResult(step, 5);

  EXPECT_EQ(sequence.run(fd_), kStatusDeviceError);
  const auto requests = lines_.requests();
  ASSERT_EQ(requests.size(), step + 1) << "nothing may follow the refusal";
  EXPECT_EQ(
      log_.trail(),
      (std::vector<std::string>{
          "### user client failed for " + std::to_string(refused.gpio) + ", " +
              std::to_string(refused.value) + ": 5\n",
          std::string(wrapperName(refused)) + ": status == kStatusSuccess",
          std::string(sequence.name) + ": status == kStatusSuccess"}));
  // Not flushed: the port still holds what waited on it.
  EXPECT_EQ(pending(), static_cast<int>(kStale.size()));
}

INSTANTIATE_TEST_SUITE_P(Steps, RefusalTest,
                         ::testing::Values(Refusal{&kReleaseLines, 1},
                                           Refusal{&kEnterBsl, 0},
                                           Refusal{&kEnterBsl, 3},
                                           Refusal{&kEnterBsl, 6},
                                           Refusal{&kLeaveBsl, 2}),
                         [](const auto &info) {
                           return std::string(info.param.sequence->name) +
                                  "Step" + std::to_string(info.param.step + 1);
                         });

TEST_F(PinSequenceTest, ARefusalInStepFourOfEntryLeavesResetHeld) {
  lines_.setResult(3, 5);
  EXPECT_EQ(EnterBslMode(fd_), kStatusDeviceError);
  // Replay the accepted changes: DTR was last driven to 1, RTS to 0.
  int dtr = -1;
  int rts = -1;
  const auto requests = lines_.requests();
  ASSERT_EQ(requests.size(), 4u);
  for (size_t i = 0; i + 1 < requests.size(); ++i) {
    ASSERT_TRUE(requests[i].wellFormed);
    (requests[i].gpio == kDtr ? dtr : rts) =
        static_cast<int>(requests[i].value);
  }
  EXPECT_EQ(dtr, 1);
  EXPECT_EQ(rts, 0);
}

}  // namespace
