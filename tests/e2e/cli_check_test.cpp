// SPDX-License-Identifier: MIT
// vandrel check against the simulator: the right verdict and the right
// suggested wiring for a good board, each inverted line, swapped lines, a
// dead receive line and a silent loader, through the line service and, with
// the control-line stand-in, through modem lines and a GPIO chip. The
// simulator's trace shows that the check sent no loader command at all: no
// password, no erase.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/cli_process.h"
#include "support/line_stand_in.h"
#include "support/paths.h"
#include "support/scoped_env.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace {

using namespace vandrel::test;
using Args = std::vector<std::string>;
using std::chrono::seconds;

constexpr int kExitTimeout = 11;
constexpr int kExitUnexpected = 13;
constexpr int kExitDeviceError = 18;
constexpr int kExitNoPort = 24;
constexpr int kExitCheckWiring = 41;
constexpr const char *kNoRegistry = "/nonexistent/registry";
constexpr const char *kChip = "/dev/gpiochip250";

// The simulator's memory after a flash of the sample firmware, in a file
// for --load: an MCU with an application that answers its calibration.
class FlashedMemory {
 public:
  FlashedMemory() {
    std::vector<uint8_t> memory;
    {
      SimProcess sim;
      CliProcess cli({"--no-verify", "--image",
                      std::string(kSourceDir) + "/examples/sample-firmware.txt",
                      "--device", sim.devicePath()},
                     sim.registryDir());
      EXPECT_EQ(cli.finish(seconds(60)), 0) << cli.output();
      memory = sim.stop();
    }
    EXPECT_EQ(memory.size(), 0x10000u);
    path_ = dir_.path() + "/flashed.bin";
    std::ofstream(path_, std::ios::binary)
        .write(reinterpret_cast<const char *>(memory.data()),
               static_cast<std::streamsize>(memory.size()));
  }
  const std::string &path() const { return path_; }

 private:
  TempDir dir_{"vandrel-check"};
  std::string path_;
};

// Every line of the trace that the simulator's loader took as a frame.
void expectNoLoaderCommand(const SimProcess &sim) {
  const std::string trace = sim.trace();
  EXPECT_EQ(trace.find("rx frame"), std::string::npos) << trace;
}

struct CheckCase {
  std::string name;
  Args faults;
  int exitCode;
  std::string finalLine;  // the start of the final line
  std::string report;     // a line the report holds
};

void PrintTo(const CheckCase &c, std::ostream *os) { *os << c.name; }

class CheckVerdicts : public testing::TestWithParam<CheckCase> {};

TEST_P(CheckVerdicts, NameTheFaultAndSendNoCommand) {
  const CheckCase &c = GetParam();
  const FlashedMemory flashed;
  Args simArgs = {"--load", flashed.path()};
  for (const std::string &fault : c.faults) {
    simArgs.push_back("--fault");
    simArgs.push_back(fault);
  }
  SimProcess sim(simArgs);
  CliProcess cli({"check", "--device", sim.devicePath()}, sim.registryDir(),
                 CliProcess::Output::kSeparatePipes);
  ASSERT_EQ(cli.finish(seconds(90)), c.exitCode)
      << cli.output() << cli.errors();
  const std::string all = cli.output() + cli.errors();
  EXPECT_NE(all.find(c.report), std::string::npos) << all;
  // The final line of a failure on stderr, of a pass on stdout.
  const std::string &stream = c.exitCode == 0 ? cli.output() : cli.errors();
  const size_t last = stream.rfind("vandrel: check ");
  ASSERT_NE(last, std::string::npos) << all;
  EXPECT_EQ(stream.substr(last).rfind(c.finalLine, 0), 0u) << all;
  expectNoLoaderCommand(sim);
}

INSTANTIATE_TEST_SUITE_P(
    Wirings, CheckVerdicts,
    testing::Values(
        CheckCase{"Good",
                  {},
                  0,
                  "vandrel: check passed: ",
                  "ok    the application answers the calibration byte after "
                  "a plain reset\n"},
        CheckCase{"InvertedReset",
                  {"invert-reset"},
                  kExitCheckWiring,
                  "vandrel: check failed: the loader answers only with other "
                  "line options: with reset inverted (",
                  "yes   reset inverted: the loader answers\n"},
        CheckCase{"InvertedTest",
                  {"invert-test"},
                  kExitCheckWiring,
                  "vandrel: check failed: the loader answers only with other "
                  "line options: with TEST inverted (",
                  "ok    the application answers the calibration byte after "
                  "a plain reset (with TEST inverted)\n"},
        CheckCase{"SwappedLines",
                  {"swap-lines"},
                  kExitCheckWiring,
                  "vandrel: check failed: the loader answers only with other "
                  "line options: with reset and TEST swapped (",
                  "yes   reset and TEST swapped: the loader answers\n"},
        CheckCase{"DeadReceiveLine",
                  {"dead-rx"},
                  kExitTimeout,
                  "vandrel: check failed: the loader never answered on ",
                  ", with any wiring of reset and TEST, and no application "
                  "answered after a reset: check TX to the MCU's loader "
                  "receive pin"},
        CheckCase{"SilentLoader",
                  {"silent-loader"},
                  kExitTimeout,
                  "vandrel: check failed: the loader never answered on ",
                  ", but the application answers after a reset, so the "
                  "serial line and reset work"},
        // Every byte sent comes back first: the check's own 0x80 is no
        // silent loader, and its own 0xDB no application's answer.
        CheckCase{"EchoingLine",
                  {"echo"},
                  kExitUnexpected,
                  "vandrel: check failed: the serial line echoes every byte "
                  "sent (is TX joined to RX, or does the adapter echo?): the "
                  "loader answers after the echo, but a flash takes the echo",
                  "ok    the application answers the calibration byte after "
                  "a plain reset\n"},
        CheckCase{"EchoingLineSilentApplication",
                  {"echo", "app-silent"},
                  kExitUnexpected,
                  "vandrel: check failed: the serial line echoes every byte "
                  "sent",
                  "--    no application answered the calibration byte after "
                  "a plain reset\n"}),
    [](const testing::TestParamInfo<CheckCase> &info) {
      return info.param.name;
    });

// The simulator's wiring faults behind an adapter's modem lines (played by
// the stand-in, wired straight): the suggestion is the option that names
// the fault.
class CheckModemFaults
    : public testing::TestWithParam<std::pair<const char *, const char *>> {};

TEST_P(CheckModemFaults, SuggestTheOptionThatDescribesTheBoard) {
  const auto &[fault, options] = GetParam();
  SimProcess sim({"--fault", fault});
  const LineStandIn standIn(
      sim, {{"PORT", sim.devicePath()}, {"WIRING", "rst=dtr,test=rts"}});
  CliProcess cli({"check", "--device", sim.devicePath(), "--lines", "modem"},
                 kNoRegistry, CliProcess::Output::kSeparatePipes);
  ASSERT_EQ(cli.finish(seconds(90)), kExitCheckWiring)
      << cli.output() << cli.errors();
  EXPECT_NE(cli.errors().find(std::string("vandrel: check failed: the loader "
                                          "answers only with other line "
                                          "options: ") +
                              options + ";"),
            std::string::npos)
      << cli.output() << cli.errors();
  expectNoLoaderCommand(sim);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CheckModemFaults,
    testing::Values(std::pair{"invert-reset", "--lines modem --invert-reset"},
                    std::pair{"invert-test", "--lines modem --invert-test"},
                    // The simulator swaps what its line service is told
                    // ("reset held" reaches TEST as "TEST high"), not wires:
                    // behind an adapter, whose pins are low while a bit is
                    // set, that is a swap with both lines inverted. Swapped
                    // wires are the stand-in's rst=rts case below.
                    std::pair{"swap-lines",
                              "--lines modem --invert-reset --invert-test "
                              "--swap-lines"}),
    [](const auto &info) {
      std::string name = info.param.first;
      name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
      return name;
    });

// Modem lines and a GPIO chip, played by the stand-in: the suggestion is
// the command line that describes the board as it is wired.
TEST(CheckLines, ModemLinesSwappedOnTheBoardSuggestSwapLines) {
  SimProcess sim;
  const LineStandIn standIn(
      sim, {{"PORT", sim.devicePath()}, {"WIRING", "rst=rts,test=dtr"}});
  CliProcess cli({"check", "--device", sim.devicePath(), "--lines", "modem"},
                 kNoRegistry, CliProcess::Output::kSeparatePipes);
  ASSERT_EQ(cli.finish(seconds(90)), kExitCheckWiring)
      << cli.output() << cli.errors();
  EXPECT_NE(cli.errors().find("vandrel: check failed: the loader answers only "
                              "with other line options: --lines modem "
                              "--swap-lines;"),
            std::string::npos)
      << cli.output() << cli.errors();
  expectNoLoaderCommand(sim);
}

TEST(CheckLines, AGpioResetThroughAnInverterSuggestsItsActiveLevel) {
  SimProcess sim;
  const LineStandIn standIn(sim, {{"CHIP", kChip},
                                  {"LABEL", "bench-gpio"},
                                  {"NAMES", "a,b,c,MCU_RST,d,MCU_TEST"},
                                  {"WIRING", "rst=~gpio3,test=gpio5"}});
  CliProcess cli(
      {"check", "--device", sim.devicePath(), "--lines", "gpio", "--chip",
       kChip, "--reset-line", "3", "--test-line", "5", "--reset-active-low"},
      kNoRegistry, CliProcess::Output::kSeparatePipes);
  ASSERT_EQ(cli.finish(seconds(90)), kExitCheckWiring)
      << cli.output() << cli.errors();
  EXPECT_NE(
      cli.errors().find(std::string("line options: --lines gpio --chip ") +
                        kChip + " --reset-line 3 --test-line 5;"),
      std::string::npos)
      << cli.output() << cli.errors();
  expectNoLoaderCommand(sim);
}

TEST(CheckOpen, AMissingDeviceListsTheSerialDevicesThatExist) {
  SimProcess sim;
  const std::string missing = sim.dir() + "/cu.mcu-bsl9";
  CliProcess cli({"check", "--device", missing}, sim.registryDir(),
                 CliProcess::Output::kSeparatePipes);
  ASSERT_EQ(cli.finish(seconds(30)), kExitNoPort) << cli.errors();
  EXPECT_NE(cli.errors().find(
                "vandrel: check failed: " + missing +
                " does not exist; serial devices that do: " + sim.devicePath()),
            std::string::npos)
      << cli.errors();
}

// An open would raise the port's DTR and RTS under the other job's
// transfer: the check names the job and leaves the port alone.
TEST(CheckOpen, APortAnotherJobHoldsIsLeftAlone) {
  SimProcess sim({"--realtime"});
  CliProcess flash({"--no-verify", "--image",
                    std::string(kSourceDir) + "/examples/sample-firmware.txt",
                    "--device", sim.devicePath()},
                   sim.registryDir());
  ASSERT_TRUE(flash.readUntil("\nprogress  3", seconds(30))) << flash.output();
  CliProcess cli({"check", "--device", sim.devicePath()}, sim.registryDir(),
                 CliProcess::Output::kSeparatePipes);
  ASSERT_EQ(cli.finish(seconds(30)), kExitNoPort) << cli.errors();
  EXPECT_NE(cli.errors().find("vandrel: check failed: " + sim.devicePath() +
                              " is in use by another job, process "),
            std::string::npos)
      << cli.errors();
  EXPECT_EQ(flash.finish(seconds(120)), 0) << flash.output();
}

TEST(CheckOpen, ALineServiceThatIsGoneIsNamed) {
  SimProcess sim;
  const TempDir dir("vandrel-check");
  const std::string socket = dir.path() + "/gone.lines";
  CliProcess cli({"check", "--device", sim.devicePath(), "--lines", "socket",
                  "--socket", socket},
                 kNoRegistry, CliProcess::Output::kSeparatePipes);
  ASSERT_EQ(cli.finish(seconds(30)), kExitDeviceError) << cli.errors();
  EXPECT_NE(cli.errors().find("vandrel: check failed: reset and TEST cannot "
                              "be driven: the line service socket " +
                              socket + " does not exist"),
            std::string::npos)
      << cli.errors();
  expectNoLoaderCommand(sim);
}

// A stop in the middle of the search ends it with the port closed and the
// registry and line proxy it made for the other wirings gone.
TEST(CheckStops, ACtrlCDuringTheSearchLeavesNothingBehind) {
  SimProcess sim({"--fault", "dead-rx"});
  const TempDir tmp("vandrel-tmp");
  ASSERT_FALSE(tmp.path().empty());
  const ScopedEnv env("TMPDIR", tmp.path());
  CliProcess cli({"check", "--device", sim.devicePath()}, sim.registryDir());
  ASSERT_TRUE(
      cli.readUntil("reset inverted: the loader is silent", seconds(30)))
      << cli.output();
  EXPECT_FALSE(std::filesystem::is_empty(tmp.path()));
  ASSERT_EQ(kill(cli.pid(), SIGINT), 0);
  EXPECT_EQ(cli.finish(seconds(20)), 130) << cli.output();
  EXPECT_EQ(cli.finalLine(),
            "vandrel: check interrupted (SIGINT): the port is closed; the "
            "MCU's flash was not touched");
  EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

}  // namespace
