// SPDX-License-Identifier: MIT
// A stop signal in any command that opens the port, at a moment when the
// MCU is in its loader or the job waits on it: the command ends with the
// exit status of the signal and a final line that says what the MCU holds,
// with the port's settings and exclusive flag put back, the loader left so
// that the application runs again, and no private registry left behind.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "common/unique_fd.h"
#include "support/child_process.h"
#include "support/cli_process.h"
#include "support/line_stand_in.h"
#include "support/paths.h"
#include "support/scoped_env.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace vandrel::test;
using Args = std::vector<std::string>;
using std::chrono::seconds;

// What the MCU must run once the command has ended.
enum class After {
  kApplication,  // the flashed application started again
  kNotLoader,    // whatever runs, it is not the loader
  kAny,          // the check's search may leave either
};

struct StopCase {
  const char *name;
  bool flashedFirst;  // the simulator starts with the sample image
  Args simArgs;
  // The command's arguments; `out` is a file in a scratch folder.
  std::function<Args(const SimProcess &sim, const std::string &out)> args;
  // The moment: text in the simulator's trace, or with "out:" in the
  // command's output.
  const char *moment;
  int signal;
  int exitCode;
  const char *finalLine;  // its start
  After after;
};

void PrintTo(const StopCase &row, std::ostream *out) { *out << row.name; }

Args withDevice(const SimProcess &sim, Args args) {
  args.insert(args.end(), {"--device", sim.devicePath()});
  return args;
}

const StopCase kStopCases[] = {
    {"FlashSighupWhileWriting",
     false,
     {"--realtime"},
     [](const SimProcess &sim, const std::string &) {
       return withDevice(sim, {"--image", sampleImage()});
     },
     "out:\nprogress  3",
     SIGHUP,
     129,
     "vandrel: interrupted (SIGHUP) while writing the image: the port was "
     "closed and its settings restored; the MCU was reset out of its loader; "
     "the image is partly written (",
     After::kNotLoader},
    // The erase of main memory (erase segment, 0x16) goes unanswered.
    {"FlashSigtermWhileTheEraseGoesUnanswered",
     true,
     {"--fault", "silent:16:1"},
     // The chip holds the sample image: its vector table unlocks it.
     [](const SimProcess &sim, const std::string &) {
       return withDevice(
           sim, {"--image", sampleImage(), "--password", sampleImage()});
     },
     "rx frame 80 16",
     SIGTERM,
     143,
     "vandrel: interrupted (SIGTERM) while unlocking, identifying and erasing "
     "the MCU: the port "
     "was closed and its settings restored; the MCU was reset out of its "
     "loader; ",
     After::kApplication},
    {"ReadSigintWhileABlockGoesUnanswered",
     true,
     // The first TX block is the unlock's confirming read of the identity
     // word, which goes unanswered here.
     {"--fault", "silent:14:1"},
     [](const SimProcess &sim, const std::string &out) {
       // Described by --lines: its private registry goes too.
       return withDevice(
           sim, {"read", "--yes", "--password", sampleImage(), "-o", out,
                 "--lines", "socket", "--socket", sim.devicePath() + ".lines"});
     },
     "rx frame 80 14",
     SIGINT,
     130,
     "vandrel: read interrupted (SIGINT) while unlocking the loader: nothing "
     "was written to ",
     After::kApplication},
    {"InfoSigtermWhileTheIdentityGoesUnanswered",
     true,
     {"--fault", "silent:14:1"},
     [](const SimProcess &sim, const std::string &) {
       return withDevice(sim, {"info", "--yes", "--password", sampleImage()});
     },
     "rx frame 80 14",
     SIGTERM,
     143,
     // The unlock confirms itself with a read of the identity word: the
     // first TX block, which goes unanswered here.
     "vandrel: info interrupted (SIGTERM) while unlocking the loader: the MCU "
     "was reset out of its loader and the port closed; the MCU's flash was "
     "not written",
     After::kApplication},
    {"InfoSighupWhileTheLoaderIsSilent",
     true,
     {"--fault", "silent-loader"},
     [](const SimProcess &sim, const std::string &) {
       return withDevice(sim, {"info"});
     },
     "rx 80 (loader silent: fault)",
     SIGHUP,
     129,
     "vandrel: info interrupted (SIGHUP) while waiting for the loader's "
     "answer: the MCU was reset out of its loader and the port closed",
     After::kApplication},
    {"CheckSigtermWhileSearching",
     false,
     {"--fault", "dead-rx"},
     [](const SimProcess &sim, const std::string &) {
       return withDevice(sim, {"check"});
     },
     "out:reset inverted: the loader is silent",
     SIGTERM,
     143,
     "vandrel: check interrupted (SIGTERM): the port is closed; the MCU's "
     "flash was not touched",
     After::kAny},
};

// A dump of the simulator's memory after a flash of the sample image, for
// a simulator to start from (--load), so that its faults count from the
// row's own command on.
std::string flashedDump(const std::string &dir) {
  SimProcess sim;
  CliProcess flash(
      {"--no-verify", "--image", sampleImage(), "--device", sim.devicePath()},
      sim.registryDir());
  EXPECT_EQ(flash.finish(seconds(60)), 0) << flash.output();
  const std::vector<uint8_t> memory = sim.stop();
  EXPECT_EQ(memory.size(), 0x10000u);
  const std::string path = dir + "/flashed.bin";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char *>(memory.data()),
             static_cast<std::streamsize>(memory.size()));
  return path;
}

bool sameSettings(const termios &a, const termios &b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag &&
         a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         cfgetospeed(&a) == cfgetospeed(&b) &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// The last start of the MCU in `trace`: "loader", "application", "nothing"
// or "" when none.
std::string lastStart(const std::string &trace) {
  std::string last;
  size_t at = 0;
  for (const auto &[text, name] :
       {std::pair{"loader started", "loader"},
        std::pair{"application started", "application"},
        std::pair{"nothing runs", "nothing"}}) {
    const size_t found = trace.rfind(text);
    if (found != std::string::npos && (last.empty() || found > at)) {
      last = name;
      at = found;
    }
  }
  return last;
}

class StopSignal : public testing::TestWithParam<StopCase> {};

TEST_P(StopSignal, EndsWithTheMcuOutOfTheLoaderAndThePortAsItWas) {
  const StopCase &row = GetParam();
  const TempDir scratch("vandrel-stop");
  const TempDir tmp("vandrel-tmp");
  ASSERT_FALSE(scratch.path().empty());
  ASSERT_FALSE(tmp.path().empty());
  Args simArgs = row.simArgs;
  if (row.flashedFirst) {
    simArgs.insert(simArgs.end(), {"--load", flashedDump(scratch.path())});
  }
  SimProcess sim(simArgs);
  const ScopedEnv env("TMPDIR", tmp.path());
  // Held open, so that the simulator does not put its side back when the
  // command closes the port: what is found afterwards is the command's.
  const vandrel::UniqueFd held(open(
      sim.devicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_GE(held.get(), 0) << std::strerror(errno);
  termios before{};
  ASSERT_EQ(tcgetattr(held.get(), &before), 0);

  const std::string out = scratch.path() + "/out.txt";
  CliProcess cli(row.args(sim, out), sim.registryDir());
  ASSERT_TRUE(cli.started());
  const std::string moment = row.moment;
  if (moment.rfind("out:", 0) == 0) {
    ASSERT_TRUE(cli.readUntil(moment.substr(4), seconds(30))) << cli.output();
  } else {
    const auto deadline = std::chrono::steady_clock::now() + seconds(30);
    while (sim.trace().find(moment) == std::string::npos) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << sim.trace();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  const size_t traceAtSignal = sim.trace().size();
  ASSERT_EQ(kill(cli.pid(), row.signal), 0);
  const std::optional<int> exitCode = cli.finish(seconds(30));
  ASSERT_TRUE(exitCode.has_value()) << cli.output();
  EXPECT_EQ(*exitCode, row.exitCode) << cli.output();
  EXPECT_EQ(cli.finalLine().rfind(row.finalLine, 0), 0u)
      << cli.output() << sim.trace();

  termios after{};
  ASSERT_EQ(tcgetattr(held.get(), &after), 0);
  EXPECT_TRUE(sameSettings(before, after));
  int exclusive = -1;
  ASSERT_EQ(ioctl(held.get(), TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0);
  EXPECT_TRUE(fs::is_empty(tmp.path())) << "a private registry was left";
  EXPECT_FALSE(fs::exists(out));

  // The MCU's own starts since the signal. A reset's trace line may come
  // a moment after the command has gone: the simulator is asked for a dump
  // first, which it writes after what it was doing.
  const std::vector<uint8_t> memory = sim.dumpNow();
  const std::string since = sim.trace().substr(traceAtSignal);
  switch (row.after) {
    case After::kApplication:
      EXPECT_EQ(lastStart(since), "application") << since;
      ASSERT_EQ(memory.size(), 0x10000u);
      EXPECT_EQ(memory[0xC000], 0x31);
      EXPECT_EQ(memory[0xFFFF], 0xC0);
      break;
    case After::kNotLoader:
      EXPECT_NE(lastStart(since), "") << since;
      EXPECT_NE(lastStart(since), "loader") << since;
      break;
    case After::kAny:
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, StopSignal, testing::ValuesIn(kStopCases),
                         [](const testing::TestParamInfo<StopCase> &info) {
                           return info.param.name;
                         });

struct WiredStop {
  const char *name;
  const char *board;  // the stand-in's WIRING
  const char *transport;
  std::vector<std::pair<std::string, std::string>> properties;
  bool gpio;
};

void PrintTo(const WiredStop &row, std::ostream *out) { *out << row.name; }

// A command stopped at a moment: its arguments, the simulator's, and the
// moment as StopCase::moment says it.
struct StopMoment {
  const char *name;
  Args simArgs;
  std::function<Args(const SimProcess &sim, const std::string &out)> args;
  const char *moment;
};

void PrintTo(const StopMoment &m, std::ostream *out) { *out << m.name; }

const StopMoment kWiredMoments[] = {
    {"FlashWhileWriting",
     {"--realtime"},
     [](const SimProcess &sim, const std::string &) {
       return withDevice(sim, {"--image", sampleImage()});
     },
     "out:\nprogress  3"},
    // The erase of main memory (erase segment, 0x16) goes unanswered.
    {"FlashWhileTheEraseGoesUnanswered",
     {"--fault", "silent:16:1"},
     [](const SimProcess &sim, const std::string &) {
       return withDevice(sim, {"--image", sampleImage()});
     },
     "rx frame 80 16"},
    {"InfoWhileTheLoaderIsSilent",
     {"--fault", "silent-loader"},
     [](const SimProcess &sim, const std::string &) {
       return withDevice(sim, {"info"});
     },
     "rx 80 (loader silent: fault)"},
    {"ReadWhileTheLoaderIsSilent",
     {"--fault", "silent-loader"},
     [](const SimProcess &sim, const std::string &out) {
       return withDevice(
           sim, {"read", "--yes", "--password", sampleImage(), "-o", out});
     },
     "rx 80 (loader silent: fault)"},
};

class WiredStopSignal
    : public testing::TestWithParam<std::tuple<WiredStop, StopMoment, int>> {};

// The stops of each command at its moments through the modem and gpiochip
// transports, whose lines the kernel moves at open and close: the port is
// opened once, by the library, never by vandrel to save or put back settings;
// the lines end released, TEST low, as the job's own close leaves them, and a
// port whose wiring needs HUPCL off keeps it off.
TEST_P(WiredStopSignal, LeavesTheLinesAsTheJobsOwnCloseDoes) {
  const auto &[row, when, signal] = GetParam();
  const TempDir scratch("vandrel-stop");
  ASSERT_FALSE(scratch.path().empty());
  SimProcess sim(when.simArgs);
  std::map<std::string, std::string> properties(row.properties.begin(),
                                                row.properties.end());
  describeLines(sim, row.transport, properties);
  const std::string tty = scratch.path() + "/tty";
  const std::string report = scratch.path() + "/report";
  ASSERT_TRUE(writeStandInTty(tty, usbSerialDefaults()));
  std::map<std::string, std::string> setting = {{"WIRING", row.board},
                                                {"PORT", sim.devicePath()},
                                                {"TTY", tty},
                                                {"REPORT", report}};
  if (row.gpio) {
    setting.insert({{"CHIP", "/dev/gpiochip250"},
                    {"NAMES", "a,b,c,MCU_RST,d,MCU_TEST,e,f"}});
  }
  std::optional<int> exitCode;
  std::string output;
  {
    const LineStandIn standIn(sim, setting);
    CliProcess cli(when.args(sim, scratch.path() + "/out.txt"),
                   sim.registryDir());
    ASSERT_TRUE(cli.started());
    const std::string moment = when.moment;
    if (moment.rfind("out:", 0) == 0) {
      ASSERT_TRUE(cli.readUntil(moment.substr(4), seconds(60))) << cli.output();
    } else {
      const auto deadline = std::chrono::steady_clock::now() + seconds(30);
      while (sim.trace().find(moment) == std::string::npos) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << sim.trace();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    ASSERT_EQ(kill(cli.pid(), signal), 0);
    exitCode = cli.finish(seconds(30));
    output = cli.output();
  }
  ASSERT_TRUE(exitCode.has_value()) << output;
  EXPECT_EQ(*exitCode, 128 + signal) << output;
  const std::vector<std::string> lines = standInReport(report);
  std::string joined;
  for (const std::string &line : lines) joined += line + "\n";
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "port open"), 1) << joined;
  const auto lastPins = std::find_if(
      lines.rbegin(), lines.rend(),
      [](const std::string &l) { return l.rfind("pins ", 0) == 0; });
  ASSERT_NE(lastPins, lines.rend()) << joined;
  EXPECT_EQ(*lastPins, "pins RST/NMI released TEST low") << joined;
  EXPECT_NE(lastStart(sim.trace()), "loader") << sim.trace();
  const auto after = readStandInTty(tty);
  ASSERT_TRUE(after);
  // Both bits clear is released only with an inverter on TEST; every other
  // modem wiring needs HUPCL off. A GPIO wiring leaves it as it was.
  const bool hupclOff =
      std::string(row.transport) == "modem" &&
      std::string(row.board).find("~rts") == std::string::npos;
  EXPECT_EQ((after->c_cflag & HUPCL) == 0, hupclOff) << joined;
}

INSTANTIATE_TEST_SUITE_P(
    Wirings, WiredStopSignal,
    testing::Combine(
        testing::Values(
            WiredStop{"ModemStraight", "rst=dtr,test=rts", "modem", {}, false},
            WiredStop{"ModemInverterOnReset",
                      "rst=~dtr,test=rts",
                      "modem",
                      {{"invert-reset", "1"}},
                      false},
            WiredStop{"ModemInverterOnTest",
                      "rst=dtr,test=~rts",
                      "modem",
                      {{"invert-test", "1"}},
                      false},
            WiredStop{"GpioStraight",
                      "rst=gpio3,test=gpio5",
                      "gpiochip",
                      {{"chip", "/dev/gpiochip250"},
                       {"reset-line", "3"},
                       {"test-line", "5"},
                       {"reset-active-low", "1"}},
                      true}),
        testing::ValuesIn(kWiredMoments),
        testing::Values(SIGINT, SIGTERM, SIGHUP)),
    [](const testing::TestParamInfo<std::tuple<WiredStop, StopMoment, int>>
           &info) {
      const int signal = std::get<2>(info.param);
      return std::string(std::get<0>(info.param).name) +
             std::get<1>(info.param).name +
             (signal == SIGINT    ? "Sigint"
              : signal == SIGTERM ? "Sigterm"
                                  : "Sighup");
    });

// A reader that goes away (`| head -1`) is no failure of the job: the
// flash goes on to its end and exits as it would have.
TEST(StopSignal, AClosedOutputPipeDoesNotStopTheJob) {
  SimProcess sim;
  const std::string command = std::string("\"") + kCliPath + "\" --image \"" +
                              sampleImage() + "\" --device \"" +
                              sim.devicePath() +
                              "\" | head -c 1 >/dev/null; "
                              "exit ${PIPESTATUS[0]}";
  ChildProcess::Launch launch;
  launch.argv = {"bash", "-c", command};
  launch.env = {{"VANDREL_REGISTRY", sim.registryDir()}};
  ChildProcess child(launch);
  ASSERT_TRUE(child.started());
  child.readToEnd(ChildProcess::Clock::now() + seconds(60));
  ASSERT_TRUE(child.wait(ChildProcess::Clock::now() + seconds(5)));
  EXPECT_EQ(child.exitCode(), 0) << child.output();
  const std::vector<uint8_t> memory = sim.stop();
  ASSERT_EQ(memory.size(), 0x10000u);
  EXPECT_EQ(memory[0xFFFF], 0xC0);
}

}  // namespace
