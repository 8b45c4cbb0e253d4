// SPDX-License-Identifier: MIT
// The control-line wrappers over a user-client connection to a test line
// service: which line and level each one asks for, and the two-line trail of
// a refused change.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "Vandrel.h"
#include "host/line_service.h"
#include "serial/serial_port.h"
#include "support/line_service.h"
#include "support/log_capture.h"
#include "support/temp_registry.h"

namespace {

using namespace std::chrono_literals;
using vandrel::test::LineService;
using vandrel::test::TempRegistry;

class ControlLinesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registry_.writeLineService(lines_.socketPath());
    ASSERT_TRUE(vandrel::test::openLineClient(&gUserClient));
    ASSERT_NE(gUserClient, 0u);
  }

  void TearDown() override {
    if (gUserClient != 0) vandrel::host::userClientClose(gUserClient);
    gUserClient = 0;
  }

  vandrel::test::LogCapture log_;
  TempRegistry registry_;
  LineService lines_;
};

struct Wrapper {
  const char *name;
  int (*call)();
  int gpio;
  int value;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const Wrapper &c, std::ostream *out) { *out << c.name; }

class WrapperTest : public ControlLinesTest,
                    public ::testing::WithParamInterface<Wrapper> {};

TEST_P(WrapperTest, DrivesItsLineToItsLevel) {
  const Wrapper &wrapper = GetParam();
  EXPECT_EQ(wrapper.call(), kStatusSuccess);
  const auto requests = lines_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].line, "0 " + std::to_string(wrapper.gpio) + " " +
                                  std::to_string(wrapper.value));
  EXPECT_TRUE(log_.messages().empty());
}

TEST_P(WrapperTest, ARefusedChangeLeavesTwoLinesAndDeviceError) {
  const Wrapper &wrapper = GetParam();
  lines_.setResult(0, 5);
  EXPECT_EQ(wrapper.call(), kStatusDeviceError);
  EXPECT_EQ(log_.trail(),
            (std::vector<std::string>{
                "### user client failed for " + std::to_string(wrapper.gpio) +
                    ", " + std::to_string(wrapper.value) + ": 5\n",
                std::string(wrapper.name) + ": status == kStatusSuccess"}));
  // Not retried, and the other line left alone.
  EXPECT_EQ(lines_.requests().size(), 1u);
}

TEST_P(WrapperTest, WithoutAConnectionDropsTheRequestSilently) {
  const uint32_t handle = gUserClient;
  gUserClient = 0;
  EXPECT_EQ(GetParam().call(), kStatusSuccess);
  gUserClient = handle;
  EXPECT_TRUE(log_.messages().empty());
  EXPECT_EQ(lines_.requests().size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, WrapperTest,
    ::testing::Values(Wrapper{"AssertDtr", AssertDtr, 0, 1},
                      Wrapper{"ReleaseDtr", ReleaseDtr, 0, 0},
                      Wrapper{"AssertRts", AssertRts, 1, 1},
                      Wrapper{"ReleaseRts", ReleaseRts, 1, 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ControlLinesTest, SetGpioPassesAnyLineAndLevelUnchanged) {
  EXPECT_EQ(SetGPIO(7, -1), kStatusSuccess);
  lines_.setResult(1, -3);
  EXPECT_EQ(SetGPIO(-2, 2), kStatusDeviceError);
  const auto requests = lines_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].line, "0 7 -1");
  EXPECT_EQ(requests[1].line, "0 -2 2");
  EXPECT_EQ(log_.messages(),
            std::vector<std::string>{"### user client failed for -2, 2: -3\n"});
}

TEST_F(ControlLinesTest, ALostServiceIsAFailureNotSuccess) {
  // The service hangs up instead of answering: the change did not happen.
  lines_.setRawReply(0, {"", true});
  EXPECT_EQ(AssertDtr(), kStatusDeviceError);
  ASSERT_EQ(log_.messages().size(), 2u);
  EXPECT_TRUE(
      log_.messages()[0].starts_with("### user client failed for 0, 1: "));
  EXPECT_NE(log_.messages()[0], "### user client failed for 0, 1: 0\n");
}

}  // namespace
