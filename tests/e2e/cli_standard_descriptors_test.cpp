// SPDX-License-Identifier: MIT
// vandrel started with standard input, output or error closed (`>&-`, as
// some service managers and cron setups do): the serial port must not take
// the free number, or the client's own output and the library's banner go
// out on the line to the MCU. The simulator's trace shows what the MCU got.
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/paths.h"
#include "support/scoped_env.h"
#include "support/sim_process.h"

namespace {

using namespace vandrel::test;

// What reached the MCU that is not a loader frame or synchronisation.
std::vector<std::string> strangeBytes(const std::string &trace) {
  std::vector<std::string> strange;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    const std::string event =
        line.substr(std::min(line.find(' ') + 1, line.size()));
    const bool received = event.rfind("rx ", 0) == 0;
    // The calibration byte may cross the change to 1200 baud and arrive
    // garbled; the handshake sends it again.
    const bool loaderTraffic = event.rfind("rx sync ", 0) == 0 ||
                               event.rfind("rx frame ", 0) == 0 ||
                               event.rfind("rx garbled DB ", 0) == 0;
    // The job asks TX BSL version, which a 2.xx loader does not know, to
    // tell an older loader before anything is erased.
    const bool versionProbe = event.rfind(
                                  "command 1E (TX BSL version) "
                                  "refused: unknown command",
                                  0) == 0;
    if ((received && !loaderTraffic) ||
        (event.find("refused") != std::string::npos && !versionProbe)) {
      strange.push_back(event);
    }
  }
  return strange;
}

class ClosedStandardDescriptor : public testing::TestWithParam<int> {};

TEST_P(ClosedStandardDescriptor, LeavesTheLineToTheLoader) {
  const int closed = GetParam();
  SimProcess sim;
  const ScopedEnv registry("VANDREL_REGISTRY", sim.registryDir());
  const std::string redirect =
      std::to_string(closed) + (closed == 0 ? "<&-" : ">&-");
  // The shell closes the descriptor and becomes vandrel.
  const ProgramRun run = runProgram(
      {"/bin/sh", "-c", "exec \"$0\" \"$@\" " + redirect, kCliPath, "--image",
       std::string(kSourceDir) + "/examples/sample-firmware.txt", "--device",
       sim.devicePath()});
  ASSERT_TRUE(run.exitCode) << run.output;
  EXPECT_EQ(*run.exitCode, 0) << run.output;
  const std::string trace = sim.trace();
  const std::vector<std::string> strange = strangeBytes(trace);
  EXPECT_TRUE(strange.empty())
      << strange.size()
      << " events, first: " << (strange.empty() ? "" : strange.front());
  EXPECT_NE(trace.find("application started"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Descriptors, ClosedStandardDescriptor,
                         testing::Values(0, 1, 2),
                         [](const testing::TestParamInfo<int> &info) {
                           return std::string(info.param == 0   ? "Stdin"
                                              : info.param == 1 ? "Stdout"
                                                                : "Stderr");
                         });

}  // namespace
