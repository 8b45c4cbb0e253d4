// SPDX-License-Identifier: MIT
// The simulator's control lines, entry pattern, application, registry,
// process behaviour and command line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/child_process.h"
#include "support/paths.h"
#include "support/scripted_host.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace vandrel::test {
namespace {

std::string readText(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool exists(const std::string &path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

void sleepMs(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Runs the simulator with `args` to its end; its output and exit code.
std::pair<std::string, int> runSim(const std::string &args) {
  std::vector<std::string> argv{kSimPath};
  std::istringstream words(args);
  for (std::string word; words >> word;) argv.push_back(word);
  const ProgramRun run = runProgram(argv);
  return {run.output, run.exitCode.value_or(-1)};
}

struct Step {
  int gpio, value, holdMs;
};
struct EntryCase {
  const char *name;
  std::vector<Step> steps;
  bool startsLoader;
};
void PrintTo(const EntryCase &c, std::ostream *os) { *os << c.name; }

class SimEntryPattern : public ::testing::TestWithParam<EntryCase> {};

TEST_P(SimEntryPattern, OnlyTheRightPatternStartsTheLoader) {
  SimProcess sim;
  ScriptedHost host(sim);
  for (const Step &s : GetParam().steps) {
    ASSERT_EQ(host.setLine(s.gpio, s.value), 0);
    sleepMs(s.holdMs);
  }
  host.write({0x80});
  Bytes r = host.read(1, GetParam().startsLoader ? kAnswerMs : kSilenceMs);
  EXPECT_EQ(r == Bytes{0x90}, GetParam().startsLoader);
}

constexpr int R = 0, T = 1;  // reset line, TEST pin
INSTANTIATE_TEST_SUITE_P(
    Patterns, SimEntryPattern,
    ::testing::Values(
        EntryCase{
            "Right",
            {{R, 1, 3}, {T, 1, 3}, {T, 0, 3}, {T, 1, 3}, {R, 0, 3}, {T, 0, 0}},
            true},
        EntryCase{"OneRisingEdge", {{R, 1, 3}, {T, 1, 3}, {R, 0, 3}}, false},
        EntryCase{"ThreeRisingEdges",
                  {{R, 1, 3},
                   {T, 1, 3},
                   {T, 0, 3},
                   {T, 1, 3},
                   {T, 0, 3},
                   {T, 1, 3},
                   {R, 0, 3}},
                  false},
        EntryCase{
            "ReleasedWithTestLow",
            {{R, 1, 3}, {T, 1, 3}, {T, 0, 3}, {T, 1, 3}, {T, 0, 3}, {R, 0, 3}},
            false},
        EntryCase{"TestHighBeforeReset",
                  {{T, 1, 3}, {R, 1, 3}, {T, 0, 3}, {T, 1, 3}, {R, 0, 3}},
                  false},
        EntryCase{"LevelsTooShort",
                  {{R, 1, 0}, {T, 1, 0}, {T, 0, 0}, {T, 1, 0}, {R, 0, 3}},
                  false}),
    [](const auto &info) { return std::string(info.param.name); });

struct LineCase {
  const char *request;
  const char *reply;
};
void PrintTo(const LineCase &c, std::ostream *os) { *os << c.request; }

class SimLineService : public ::testing::TestWithParam<LineCase> {};

TEST_P(SimLineService, AnswersEachRequestWithItsCode) {
  SimProcess sim;
  ScriptedHost host(sim);
  EXPECT_EQ(host.lineRequest(GetParam().request), GetParam().reply);
  // The connection stays usable after any answer.
  EXPECT_EQ(host.lineRequest("0 1 0\n"), "0");
}

INSTANTIATE_TEST_SUITE_P(
    Requests, SimLineService,
    ::testing::Values(LineCase{"0 0 1\n", "0"}, LineCase{"0 1 1\r\n", "0"},
                      LineCase{"0 2 1\n", "22"}, LineCase{"0 7 0\n", "22"},
                      LineCase{"1 0 1\n", "22"}, LineCase{"0 0 2\n", "22"},
                      LineCase{"0 0\n", "22"}, LineCase{"set dtr\n", "22"}));

// Programs a reset vector (and a word where it points) through the loader.
void programResetVector(ScriptedHost &host) {
  host.enterAndUnlock();
  ASSERT_EQ(host.command(0x12, 0xC000, 2, {0x31, 0x40}), kAcked);
  ASSERT_EQ(host.command(0x12, 0xFFFE, 2, {0x00, 0xC0}), kAcked);
}

TEST(SimApplication, AnswersOneCalibrationByteAt1200PerStart) {
  SimProcess sim;
  ScriptedHost host(sim);
  host.resetToApplication();
  host.setSpeed(1200);
  host.write({0xDB});
  EXPECT_TRUE(host.read(1, kSilenceMs).empty());  // erased: nothing runs

  host.setSpeed(9600);
  programResetVector(host);
  host.resetToApplication();
  host.write({0xDB});  // at 9600: garbled for the application
  EXPECT_TRUE(host.read(1, kSilenceMs).empty());
  host.setSpeed(1200);
  host.write({0x55});  // not the calibration byte
  EXPECT_TRUE(host.read(1, kSilenceMs).empty());
  // A host that floods the line gets exactly one answer.
  host.write(Bytes(2000, 0xDB));
  EXPECT_EQ(host.read(1), Bytes{0xDB});
  EXPECT_TRUE(host.read(1, kSilenceMs).empty());

  host.resetToApplication();  // the next start answers again
  host.write({0xDB});
  EXPECT_EQ(host.read(1), Bytes{0xDB});
}

TEST(SimProcessBehaviour, WritesItsRegistryAndRemovesEverythingAtTheEnd) {
  SimProcess sim({"--board", "R52v", "--board-rev", "258", "--boot-args",
                  "debug=1 skip_mcu_reflash"});
  const std::string reg = sim.registryDir();
  EXPECT_EQ(readText(reg + "/NxDeviceTree/arm-io/mcu0/board-rev"),
            std::string("\x02\x01\x00\x00", 4));
  EXPECT_EQ(readText(reg + "/NxDeviceTree/options/boot-args"),
            "debug=1 skip_mcu_reflash");
  EXPECT_EQ(readText(reg + "/NxService/name"), "R52v");
  EXPECT_EQ(readText(reg + "/NxService/VandrelIOCtrl/class"), "VandrelIOCtrl");
  EXPECT_EQ(readText(reg + "/NxService/VandrelIOCtrl/transport"), "socket");
  const std::string socket = readText(reg + "/NxService/VandrelIOCtrl/socket");
  ASSERT_EQ(socket.front(), '/');
  EXPECT_TRUE(exists(socket));
  EXPECT_TRUE(exists(sim.devicePath()));

  EXPECT_EQ(sim.stop().size(), 65536u);
  EXPECT_TRUE(WIFEXITED(sim.waitStatus()));
  EXPECT_EQ(WEXITSTATUS(sim.waitStatus()), 0);
  EXPECT_FALSE(exists(sim.devicePath()));
  EXPECT_FALSE(exists(socket));
  EXPECT_FALSE(exists(reg));
}

TEST(SimProcessBehaviour, StopsAtTheEndOfItsInputAndDumpsOnSigusr1) {
  SimProcess sim;
  std::vector<uint8_t> dump = sim.dumpNow();
  ASSERT_EQ(dump.size(), 65536u);
  EXPECT_EQ(dump[0x0FF0], 0xF2);
  EXPECT_EQ(dump[0xFFFF], 0xFF);
  EXPECT_TRUE(sim.running());
  sim.closeStdin();
  for (int i = 0; i < 500 && sim.running(); ++i) sleepMs(10);
  EXPECT_FALSE(sim.running());
  EXPECT_FALSE(exists(sim.devicePath()));
}

// A simulator started in the background of a shell must not touch its
// standard input: here it is at its end from the start.
TEST(SimProcessBehaviour, LeavesItsInputAloneUnlessAsked) {
  TempDir dir("vsim-stdin");
  ASSERT_FALSE(dir.path().empty());
  const std::string link = dir.path() + "/cu.mcu-bsl0";
  ChildProcess sim(
      {{kSimPath, "--link", link}, ChildProcess::Streams::kOutputPipe, {}});
  ASSERT_TRUE(sim.started());
  EXPECT_TRUE(sim.readUntil(
      [](const std::string &out) {
        return out.find('\n') != std::string::npos;
      },
      ChildProcess::Clock::now() + std::chrono::seconds(10)));
  EXPECT_EQ(sim.output(), "ready\n");
  sleepMs(300);
  EXPECT_TRUE(sim.running()) << "it stopped by itself";
  EXPECT_TRUE(exists(link));
}

TEST(SimProcessBehaviour, AClosedHostLeavesAFreshTerminalAndTheMcuRunsOn) {
  SimProcess sim;
  ScriptedHost host(sim);
  host.enterAndUnlock();
  host.setSpeed(38400);
  host.closePort();
  sleepMs(50);
  // The terminal is cooked again: a host may open it and set it up anew.
  EXPECT_TRUE(terminalIsCooked(sim.devicePath()));
  host.reopenPort();
  // Closing the port resets nothing in the MCU: the loader stays unlocked.
  EXPECT_EQ(host.readMemory(0x0FF0, 2), (Bytes{0xF2, 0x37}));
  EXPECT_NE(sim.trace().find("host closed the line"), std::string::npos);
}

TEST(SimProcessBehaviour, TwoSimulatorsRunSideBySide) {
  SimProcess a({"--chip-id", "F227"});
  SimProcess b;
  ScriptedHost hostA(a), hostB(b);
  hostA.enterAndUnlock();
  hostB.enterAndUnlock();
  EXPECT_EQ(hostA.readMemory(0x0FF0, 2), (Bytes{0xF2, 0x27}));
  EXPECT_EQ(hostB.readMemory(0x0FF0, 2), (Bytes{0xF2, 0x37}));
}

TEST(SimProcessBehaviour, RealtimeModeStillAnswers) {
  SimProcess sim({"--realtime"});
  ScriptedHost host(sim);
  host.enterAndUnlock();
  EXPECT_EQ(host.command(0x18, 0xFFFF, 0xA506), kAcked);
  EXPECT_EQ(host.command(0x12, 0xC000, 250, Bytes(250, 0x12)), kAcked);
  EXPECT_EQ(host.readMemory(0xC000, 4), Bytes(4, 0x12));
}

struct BadLine {
  const char *args;
  const char *message;
};
void PrintTo(const BadLine &c, std::ostream *os) { *os << c.args; }

class SimBadCommandLine : public ::testing::TestWithParam<BadLine> {};

TEST_P(SimBadCommandLine, FailsWithAReasonAndNoReadyLine) {
  auto [out, code] = runSim(GetParam().args);
  EXPECT_EQ(code, 2);
  EXPECT_NE(out.find(GetParam().message), std::string::npos) << out;
  EXPECT_EQ(out.find("ready"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, SimBadCommandLine,
    ::testing::Values(
        BadLine{"", "--link PATH is required"},
        BadLine{"--link /tmp/x --fault nak:1", "expected nak:CMD[:N]"},
        BadLine{"--link /tmp/x --fault wrong-ack:12", "wrong-ack:CMD:BYTE"},
        BadLine{"--link /tmp/x --fault drop-tx:0", "drop-tx:N"},
        BadLine{"--link /tmp/x --fault explode", "unknown fault"},
        BadLine{"--link /tmp/x --fault echo:1", "expected echo"},
        BadLine{"--link /tmp/x --fault refuse-line:1:256",
                "expected refuse-line:N[:CODE]"},
        BadLine{"--link /tmp/x --fault store-wrong", "expected store-wrong:N"},
        BadLine{"--link /tmp/x --realtime=1", "takes no value"},
        BadLine{"--link /tmp/x --trace", "needs a value"},
        BadLine{"--link /tmp/x --chip-id F23Z", "--chip-id"},
        BadLine{"--link /tmp/x --start sleep", "--start takes"},
        BadLine{"--link /tmp/x --memory main=0F00-FFFF", "overlap"},
        BadLine{"--link /tmp/x --frobnicate", "unknown option"},
        BadLine{"--link /nonexistent-dir/cu", "cannot link"}));

}  // namespace
}  // namespace vandrel::test
