// SPDX-License-Identifier: MIT
// vandrel on a bench board with no registry on the machine: --lines describes
// the board to the library through a private registry that is gone
// afterwards (after a Ctrl-C too), --registry names one, and `vandrel setup`
// writes a lasting one. The control-line stand-in plays the adapter's modem
// lines and a GPIO chip below the library.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/cli_process.h"
#include "support/line_stand_in.h"
#include "support/paths.h"
#include "support/scoped_env.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"
#include "vandrel_config.h"

namespace {

namespace fs = std::filesystem;
using namespace vandrel::test;
using Args = std::vector<std::string>;
using Setting = std::map<std::string, std::string>;
using std::chrono::seconds;

constexpr const char *kNoRegistry = "/nonexistent/registry";
constexpr const char *kChip = "/dev/gpiochip250";

// Points TMPDIR of the clients started while it lives at a directory of its
// own, so a test sees every private registry they make.
class ScratchTmp {
 public:
  ScratchTmp() : env_("TMPDIR", dir_.path()) {}
  const std::string &path() const { return dir_.path(); }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(dir_.path())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

 private:
  TempDir dir_{"vandrel-tmp"};
  ScopedEnv env_;
};

Setting modemBoard(const SimProcess &sim, const std::string &wiring) {
  return {{"PORT", sim.devicePath()}, {"WIRING", wiring}};
}

Setting gpioBoard(const std::string &wiring) {
  return {{"CHIP", kChip},
          {"LABEL", "bench-gpio"},
          {"NAMES", "a,b,c,MCU_RST,d,MCU_TEST"},
          {"WIRING", wiring}};
}

struct BenchCase {
  std::string name;
  bool modem;
  std::string wiring;  // the board, as the stand-in plays it
  Args options;        // what the user types to describe it
};

void PrintTo(const BenchCase &c, std::ostream *os) { *os << c.name; }

class BenchFlash : public testing::TestWithParam<BenchCase> {};

TEST_P(BenchFlash, FlashesWithoutARegistryAndLeavesNoneBehind) {
  const BenchCase &c = GetParam();
  SimProcess sim;
  const ScratchTmp tmp;
  ASSERT_FALSE(tmp.path().empty());
  const LineStandIn standIn(
      sim, c.modem ? modemBoard(sim, c.wiring) : gpioBoard(c.wiring));
  Args args = {"--device", sim.devicePath(), "--image", sampleImage()};
  args.insert(args.end(), c.options.begin(), c.options.end());
  CliProcess cli(args, kNoRegistry);
  ASSERT_EQ(cli.finish(seconds(60)), 0) << cli.output();
  // The read-back after the job opens the port through the library again:
  // the private registry lasts until it has ended.
  const std::string flashed = "vandrel: the MCU was flashed with " +
                              sampleImage() + " (4128 bytes) through " +
                              sim.devicePath() + "; verified by read-back";
  EXPECT_EQ(cli.finalLine().rfind(flashed, 0), 0u) << cli.output();
  EXPECT_TRUE(tmp.entries().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Wirings, BenchFlash,
    testing::Values(
        BenchCase{
            "StraightAdapter", true, "rst=dtr,test=rts", {"--lines", "modem"}},
        BenchCase{"InverterOnTest",
                  true,
                  "rst=dtr,test=~rts",
                  {"--lines", "modem", "--invert-test"}},
        BenchCase{"InvertersOnBoth",
                  true,
                  "rst=~dtr,test=~rts",
                  {"--lines=modem", "--invert-reset", "--invert-test"}},
        BenchCase{"SwappedLines",
                  true,
                  "rst=rts,test=dtr",
                  {"--lines", "modem", "--swap-lines"}},
        BenchCase{"GpioStraight",
                  false,
                  "rst=gpio3,test=gpio5",
                  {"--lines", "gpio", "--chip", kChip, "--reset-line",
                   "MCU_RST", "--test-line", "5", "--reset-active-low"}},
        BenchCase{"GpioByLabelThroughInverters",
                  false,
                  "rst=~gpio3,test=~gpio5",
                  {"--lines", "gpio", "--chip", "bench-gpio", "--reset-line",
                   "3", "--test-line", "MCU_TEST", "--test-active-low"}}),
    [](const testing::TestParamInfo<BenchCase> &info) {
      return info.param.name;
    });

TEST(BenchFlashStops, ACtrlCStillRemovesThePrivateRegistry) {
  SimProcess sim({"--realtime"});
  const ScratchTmp tmp;
  ASSERT_FALSE(tmp.path().empty());
  const LineStandIn standIn(sim, modemBoard(sim, "rst=dtr,test=rts"));
  CliProcess cli({"--device", sim.devicePath(), "--image", sampleImage(),
                  "--lines", "modem"},
                 kNoRegistry);
  ASSERT_TRUE(cli.readUntil("\nprogress  3", seconds(30))) << cli.output();
  // While the job runs the library reads the registry from there.
  ASSERT_EQ(tmp.entries().size(), 1u);
  EXPECT_EQ(tmp.entries().front().rfind("vandrel-registry-", 0), 0u);
  ASSERT_EQ(kill(cli.pid(), SIGINT), 0);
  EXPECT_EQ(cli.finish(seconds(20)), 130) << cli.output();
  EXPECT_TRUE(tmp.entries().empty());
}

TEST(BenchFlashSocket, ALineServiceNamedOnTheCommandLine) {
  SimProcess sim;
  const ScratchTmp tmp;
  ASSERT_FALSE(tmp.path().empty());
  CliProcess cli({"--device", sim.devicePath(), "--image", sampleImage(),
                  "--lines", "socket", "--socket", simLineSocket(sim)},
                 kNoRegistry);
  EXPECT_EQ(cli.finish(seconds(60)), 0) << cli.output();
  EXPECT_TRUE(tmp.entries().empty());
}

TEST(BenchFlashRegistry, RegistryNamesTheOneToRead) {
  SimProcess sim;
  CliProcess cli({"--device", sim.devicePath(), "--image", sampleImage(),
                  "--registry", sim.registryDir()},
                 kNoRegistry);
  EXPECT_EQ(cli.finish(seconds(60)), 0) << cli.output();
}

// An explicit port but no MCU in the registry read: the user meant to flash
// something, so "nothing to do" with exit 0 would hide the mistake.
TEST(BenchFlashRegistry, AnExplicitDeviceWithNoMcuIsAnError) {
  SimProcess sim;
  const TempDir empty("vandrel-empty");
  ASSERT_FALSE(empty.path().empty());
  CliProcess cli({"--device", sim.devicePath(), "--image", sampleImage()},
                 empty.path());
  EXPECT_EQ(cli.finish(seconds(30)), 3) << cli.output();
  EXPECT_EQ(cli.finalLine(),
            "vandrel: nothing flashed: the registry at " + empty.path() +
                " has no MCU node (NxDeviceTree/arm-io/mcu0); describe the "
                "board with --lines modem, gpio or socket (see " +
                vandrel::config::kDocDir +
                "/wiring.md), or write a registry with 'vandrel setup'");
}

TEST(BenchFlashOptions, MistakesAreUsageErrorsBeforeTheLibrary) {
  const ScratchTmp tmp;
  ASSERT_FALSE(tmp.path().empty());
  const std::vector<std::pair<Args, std::string>> cases = {
      {{"--lines", "rs232"},
       "vandrel: --lines takes modem, gpio or socket, not \"rs232\""},
      {{"--lines", "modem", "--chip", kChip},
       "vandrel: --chip is for --lines gpio, not --lines modem"},
      {{"--lines", "gpio", "--reset-line", "3", "--test-line", "5"},
       "vandrel: --lines gpio needs --chip: a path such as /dev/gpiochip0, "
       "or a chip label"},
      {{"--invert-test"},
       "vandrel: describing the board needs --lines modem, gpio or socket"},
      {{"--lines", "modem", "--registry", "/etc/vandrel/registry"},
       "vandrel: --registry names a registry that describes the board; "
       "--lines and its options describe it instead, so give one or the "
       "other"},
      {{"--board", "R57AP"}, "vandrel: --board does not apply to flash"},
  };
  for (const auto &[args, line] : cases) {
    CliProcess cli(args, kNoRegistry);
    EXPECT_EQ(cli.finish(seconds(10)), 2) << args[0];
    EXPECT_NE(cli.output().find(line + "\n"), std::string::npos)
        << cli.output();
    EXPECT_EQ(cli.output().find("libVandrel"), std::string::npos);
  }
  EXPECT_TRUE(tmp.entries().empty());
}

std::string fileText(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Setup, WritesARegistryThatFlashesAndKeepsItUnlessForced) {
  const TempDir dir("vandrel-setup");
  ASSERT_FALSE(dir.path().empty());
  const std::string root = dir.path() + "/registry";
  const fs::path service = fs::path(root) / "NxService/VandrelIOCtrl";

  // A value that is not right writes nothing at all.
  {
    CliProcess cli({"setup", "--registry", root, "--lines", "gpio", "--chip",
                    kChip, "--reset-line", "3", "--test-line", "3"},
                   kNoRegistry);
    EXPECT_EQ(cli.finish(seconds(10)), 2) << cli.output();
    EXPECT_FALSE(fs::exists(root));
  }
  {
    CliProcess cli({"setup", "--registry", root, "--lines", "modem",
                    "--invert-test", "--board", "R57AP", "--board-rev", "8"},
                   kNoRegistry);
    ASSERT_EQ(cli.finish(seconds(10)), 0) << cli.output();
    EXPECT_NE(cli.output().find("Wrote the registry at " + root + ":\n"),
              std::string::npos)
        << cli.output();
    EXPECT_NE(cli.output().find("NxService/VandrelIOCtrl/invert-test"),
              std::string::npos);
    EXPECT_EQ(fileText(service / "transport"), "modem");
    EXPECT_EQ(fileText(service / "invert-test"), "1");
    EXPECT_EQ(fileText(fs::path(root) / "NxService/name"), "R57AP");
    EXPECT_EQ(fileText(fs::path(root) / "NxDeviceTree/arm-io/mcu0/board-rev"),
              std::string("\x08\0\0\0", 4));
  }
  // The board it describes flashes through it.
  {
    SimProcess sim;
    const LineStandIn standIn(sim, modemBoard(sim, "rst=dtr,test=~rts"));
    CliProcess cli({"--device", sim.devicePath(), "--image", sampleImage(),
                    "--registry", root},
                   kNoRegistry);
    EXPECT_EQ(cli.finish(seconds(60)), 0) << cli.output();
  }
  {
    CliProcess cli({"setup", "--registry", root, "--lines", "modem"},
                   kNoRegistry);
    EXPECT_EQ(cli.finish(seconds(10)), 1) << cli.output();
    EXPECT_EQ(cli.finalLine(), "vandrel setup: " + root +
                                   " already holds a registry; nothing was "
                                   "written (--force replaces it)");
    EXPECT_EQ(fileText(service / "invert-test"), "1");
  }
  {
    CliProcess cli({"setup", "--registry", root, "--lines", "socket",
                    "--socket", "/run/vandrel/lines.sock", "--force"},
                   kNoRegistry);
    ASSERT_EQ(cli.finish(seconds(10)), 0) << cli.output();
    EXPECT_EQ(fileText(service / "transport"), "socket");
    EXPECT_FALSE(fs::exists(service / "invert-test"));
  }
}

// Two vandrel jobs on one port, as root (whom TIOCEXCL does not stop): the
// second ends at the open, and it must not put its idea of the port's
// settings back under the first one's transfer either. With the lines on the
// adapter's DTR and RTS, the second must not even open the port: Linux raises
// both on every open, which holds a straight-wired MCU in reset in the middle
// of the first job's transfer (the stand-in plays that open too).
class TwoClients : public testing::TestWithParam<bool> {};

TEST_P(TwoClients, TheSecondFailsAtOpenAndTheFirstFinishes) {
  if (geteuid() != 0) GTEST_SKIP() << "only root gets past TIOCEXCL";
  const bool modem = GetParam();
  SimProcess sim({"--realtime"});
  std::optional<LineStandIn> standIn;
  Args args = {"--device", sim.devicePath(), "--image", sampleImage()};
  std::string registry = sim.registryDir();
  if (modem) {
    standIn.emplace(sim, modemBoard(sim, "rst=dtr,test=rts"));
    args.insert(args.end(), {"--lines", "modem"});
    registry = kNoRegistry;
  }
  CliProcess first(args, registry);
  ASSERT_TRUE(first.readUntil("\nprogress  3", seconds(30))) << first.output();
  CliProcess second(args, registry);
  EXPECT_EQ(second.finish(seconds(30)), 24) << second.output();
  // The final line names the holder by its command line.
  EXPECT_NE(second.output().find("the port is in use by another job, process " +
                                 std::to_string(first.pid()) + " (" +
                                 std::string(kCliPath) + " "),
            std::string::npos)
      << second.output();
  EXPECT_EQ(first.finish(seconds(60)), 0) << first.output();
  const std::vector<uint8_t> flash = sim.stop();
  ASSERT_EQ(flash.size(), 0x10000u);
  EXPECT_NE(flash[0xFFFE], 0xFF);  // the reset vector, written last
}

INSTANTIATE_TEST_SUITE_P(Lines, TwoClients, testing::Bool(),
                         [](const testing::TestParamInfo<bool> &info) {
                           return info.param ? "ModemLines" : "LineService";
                         });

}  // namespace
