// SPDX-License-Identifier: MIT
// The "socket" transport of the user client against a test line service:
// opening, the request line, and every way an answer can go wrong, which
// must never read as success.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "common/registry.h"
#include "host/line_service.h"
#include "support/line_service.h"
#include "support/temp_registry.h"

namespace {

using namespace std::chrono_literals;
using namespace vandrel::host;
using vandrel::test::LineService;
using vandrel::test::TempRegistry;

constexpr const char *kEntry = "NxService/VandrelIOCtrl";

class UserClientSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A text property may end in a newline, as echo writes it.
    registry_.writeLineService(lines_.socketPath(), "socket\n");
  }

  void TearDown() override {
    for (uint32_t handle : opened_) userClientClose(handle);
  }

  // Opens a connection to the service entry; returns the open's code.
  int open(uint32_t &handle, uint32_t type = 0) {
    const EntryHandle service(
        registryEntryFromPath("NxService:/VandrelIOCtrl"));
    EXPECT_TRUE(service);
    handle = 0;
    why_.clear();
    const int result = userClientOpen(service.get(), type, -1, &handle, why_);
    if (result == 0) opened_.push_back(handle);
    return result;
  }

  static int setLine(uint32_t handle, int64_t gpio, int64_t value) {
    const uint64_t inputs[2] = {static_cast<uint64_t>(gpio),
                                static_cast<uint64_t>(value)};
    return userClientCallMethod(handle, 0, inputs, 2);
  }

  TempRegistry registry_;
  LineService lines_;
  std::vector<uint32_t> opened_;
  std::string why_;  // the reason the last open gave
};

TEST_F(UserClientSocketTest, SendsOneLinePerCallAndReturnsTheCode) {
  uint32_t handle = 0;
  ASSERT_EQ(open(handle), 0);
  EXPECT_NE(handle, 0u);
  lines_.setResult(1, 5);
  EXPECT_EQ(setLine(handle, 1, 0), 0);
  EXPECT_EQ(setLine(handle, 0, 1), 5);
  // A refusal by the service leaves the connection usable.
  EXPECT_EQ(setLine(handle, -1, 1), 0);
  const auto requests = lines_.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].line, "0 1 0");
  EXPECT_EQ(requests[1].line, "0 0 1");
  EXPECT_EQ(requests[2].line, "0 -1 1");
}

TEST_F(UserClientSocketTest, HandlesAreDistinctAndCloseEndsTheConnection) {
  uint32_t first = 0, second = 0;
  ASSERT_EQ(open(first), 0);
  ASSERT_EQ(open(second), 0);
  EXPECT_NE(first, 0u);
  EXPECT_NE(second, 0u);
  EXPECT_NE(first, second);
  ASSERT_TRUE(lines_.waitForAccepted(2, 2s));

  userClientClose(first);
  opened_.erase(opened_.begin());
  EXPECT_TRUE(lines_.waitForEnded(1, 2s));
  EXPECT_NE(setLine(first, 0, 0), 0);
  EXPECT_EQ(setLine(second, 0, 0), 0);
  EXPECT_NE(setLine(0, 0, 0), 0);
}

TEST_F(UserClientSocketTest, OnlyMethodZeroWithTwoInputsIsSent) {
  uint32_t handle = 0;
  ASSERT_EQ(open(handle), 0);
  const uint64_t inputs[3] = {0, 1, 2};
  EXPECT_NE(userClientCallMethod(handle, 1, inputs, 2), 0);
  EXPECT_NE(userClientCallMethod(handle, 0, inputs, 3), 0);
  EXPECT_NE(userClientCallMethod(handle, 0, inputs, 1), 0);
  EXPECT_EQ(lines_.requests().size(), 0u);
}

struct BadAnswer {
  const char *name;
  LineService::RawReply reply;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const BadAnswer &c, std::ostream *out) { *out << c.name; }

class BadAnswerTest : public UserClientSocketTest,
                      public ::testing::WithParamInterface<BadAnswer> {};

TEST_P(BadAnswerTest, IsAFailureAndBreaksTheConnection) {
  uint32_t handle = 0;
  ASSERT_EQ(open(handle), 0);
  lines_.setRawReply(0, GetParam().reply);
  EXPECT_NE(setLine(handle, 0, 1), 0);
  // Whatever comes late must not be taken as the answer to a later call.
  EXPECT_NE(setLine(handle, 0, 0), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, BadAnswerTest,
    ::testing::Values(BadAnswer{"HangUp", {"", true}},
                      BadAnswer{"CutShortZero", {"0", true}},
                      BadAnswer{"NotANumber", {"ok\n", false}},
                      BadAnswer{"TrailingText", {"0 done\n", false}},
                      BadAnswer{"Empty", {"\n", false}},
                      BadAnswer{"TooLong",
                                {std::string(100, '0') + "\n", false}},
                      // The transport's 2-second bound ends this one.
                      BadAnswer{"Silent", {"", false}}),
    [](const auto &info) { return std::string(info.param.name); });

struct OpenFailure {
  const char *name;
  const char *property;  // written as `value`; null: removed
  const char *value;
  const char *reason;  // what the reason in words must hold
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const OpenFailure &c, std::ostream *out) { *out << c.name; }

class OpenFailureTest : public UserClientSocketTest,
                        public ::testing::WithParamInterface<OpenFailure> {};

TEST_P(OpenFailureTest, IsANonZeroCodeWithNoHandle) {
  const OpenFailure &row = GetParam();
  if (row.value != nullptr) {
    registry_.writeProperty(kEntry, row.property, row.value);
  } else {
    ASSERT_EQ(
        ::unlink(
            (registry_.root() + "/" + kEntry + "/" + row.property).c_str()),
        0);
  }
  uint32_t handle = 0;
  EXPECT_NE(open(handle), 0);
  EXPECT_EQ(handle, 0u);
  EXPECT_EQ(lines_.connectionsAccepted(), 0);
  EXPECT_NE(why_.find(row.reason), std::string::npos) << why_;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, OpenFailureTest,
    ::testing::Values(
        OpenFailure{"NoTransport", "transport", nullptr,
                    "has no transport property"},
        OpenFailure{"UnknownTransport", "transport", "carrier-pigeon",
                    "\"carrier-pigeon\", which is none of socket, modem, "
                    "gpiochip"},
        OpenFailure{"NoSocketProperty", "socket", nullptr,
                    "needs a socket property"},
        OpenFailure{"MissingSocket", "socket", "/nonexistent/lines.sock",
                    "socket /nonexistent/lines.sock does not exist"},
        OpenFailure{"PathTooLong", "socket",
                    "/tmp/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
                    "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
                    ".sock",
                    "is too long"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(UserClientSocketTest, ARefusingSocketFailsToOpen) {
  const std::string refusing = lines_.dir() + "/refusing.sock";
  const vandrel::test::RefusingSocket listener(refusing);
  ASSERT_TRUE(listener.bound());
  registry_.writeProperty(kEntry, "socket", refusing);
  uint32_t handle = 0;
  EXPECT_NE(open(handle), 0);
  EXPECT_EQ(handle, 0u);
  EXPECT_EQ(why_, "nothing serves the line service socket " + refusing);
}

TEST_F(UserClientSocketTest, OnlyConnectionTypeZeroOpens) {
  uint32_t handle = 0;
  EXPECT_NE(open(handle, 1), 0);
  EXPECT_EQ(lines_.connectionsAccepted(), 0);
}

}  // namespace
