// SPDX-License-Identifier: MIT
// A program of its own that links the library (tests/e2e/caller/caller.c,
// plain C99 against the public header) calls it the ways such a program may:
// after closing stdin, from two threads, from inside a callback, under a
// timer's signals, with a full stdout, with null arguments. Each mode runs
// against the simulator; a job that says 0 must have flashed the image
// exactly as an independent reader (srec_cat) reads it.
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/paths.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"
#include "support/ti_txt_images.h"

namespace {

using namespace vandrel::test;
using namespace std::chrono_literals;

// 4 KiB up to the top of memory, its reset vector programmed so that the
// application answers the calibration: the transfer is long enough for a
// 2 ms timer to interrupt it many times.
std::vector<ImageSection> imageSections() {
  std::vector<uint8_t> bytes = patternBytes(4096, 23);
  bytes[bytes.size() - 2] = 0x00;
  bytes[bytes.size() - 1] = 0x80;
  return {{0xF000, bytes}};
}

struct CallerRun {
  std::optional<int> exitCode;
  std::string output;
};

CallerRun runCaller(
    const std::vector<std::string> &args, const std::string &registry,
    const char *program = kLibraryCallerPath,
    const std::vector<std::pair<std::string, std::string>> &env = {}) {
  ChildProcess::Launch launch;
  launch.argv = {program};
  launch.argv.insert(launch.argv.end(), args.begin(), args.end());
  launch.env = {{"VANDREL_REGISTRY", registry}};
  launch.env.insert(launch.env.end(), env.begin(), env.end());
  ChildProcess child(launch);
  if (!child.started()) return {};
  const auto deadline = ChildProcess::Clock::now() + 90s;
  child.readToEnd(deadline);
  if (!child.wait(deadline)) child.stop(SIGKILL, 1s);
  return {child.exitCode(), child.output()};
}

struct CallerCase {
  const char *name;
  const char *mode;
  bool otherSimulator;  // the mode takes a second device
  bool flashes;         // a job of the mode writes the image
  bool erases = false;  // the mode ends with a wrong password's erase
};

void PrintTo(const CallerCase &c, std::ostream *os) { *os << c.name; }

class LibraryCaller : public testing::TestWithParam<CallerCase> {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.empty());
    if (*kLibraryCallerPath == '\0') GTEST_SKIP() << "no caller program";
  }
  TempDir temp_{"vandrel-caller"};
  const std::string &dir_ = temp_.path();
};

TEST_P(LibraryCaller, KeepsToItsOwnJobAndDescriptors) {
  const CallerCase &c = GetParam();
  const std::string image = dir_ + "/image.txt";
  ASSERT_TRUE(writeTiTxt(image, imageSections()));
  std::string error;
  const auto reference = readWithSrecCat(image, dir_, error);
  ASSERT_TRUE(reference) << error;

  SimProcess sim;
  std::optional<SimProcess> other;
  std::vector<std::string> args = {c.mode, sim.devicePath()};
  if (c.otherSimulator) {
    other.emplace();
    args.push_back(other->devicePath());
  }
  if (c.flashes) args.push_back(image);
  const std::vector<uint8_t> otherBefore =
      other ? other->dumpNow() : std::vector<uint8_t>();

  const CallerRun run = runCaller(args, sim.registryDir());
  ASSERT_TRUE(run.exitCode.has_value()) << "no end within 90 s\n" << run.output;
  EXPECT_EQ(*run.exitCode, 0) << run.output;
  EXPECT_EQ(run.output.find("FAIL"), std::string::npos) << run.output;

  const std::vector<uint8_t> flash = sim.stop();
  if (c.erases) {
    // Main memory erased whole, the image's range and all.
    ASSERT_EQ(flash.size(), 0x10000u);
    EXPECT_EQ(std::vector<uint8_t>(flash.begin() + 0x8000, flash.end()),
              std::vector<uint8_t>(0x8000, 0xFF))
        << run.output;
  } else if (c.flashes) {
    EXPECT_EQ(flashDifference(flash, *reference), "") << run.output;
  }
  if (other) {
    // The refused job's device: not a byte of it changed.
    EXPECT_EQ(other->stop(), otherBefore);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, LibraryCaller,
    testing::Values(
        CallerCase{"StaleDescriptor", "stale", false, true},
        CallerCase{"StdinClosed", "stdin-closed", false, true},
        CallerCase{"TwoThreads", "threads", true, true},
        CallerCase{"CallFromTheLogCallback", "callback", false, true},
        CallerCase{"TimerSignals", "alarm", false, true},
        CallerCase{"TimerSignalsRestarted", "alarm-restart", false, true},
        CallerCase{"StdoutAFullPipe", "full-stdout", false, true},
        CallerCase{"NullAndNegativeArguments", "arguments", false, false},
        CallerCase{"DescriptorsNotThePort", "foreign", false, true},
        CallerCase{"HelperStartedByACallback", "helper", false, true},
        CallerCase{"LoaderSession", "readback", false, true},
        CallerCase{"WrongPasswordErases", "wrong-password", false, true, true},
        CallerCase{"OutOfDescriptors", "emfile", false, true},
        CallerCase{"TwentyJobsInOneProcess", "jobs", false, true}),
    [](const auto &info) { return std::string(info.param.name); });

// A program whose own SetGPIO, msleep, logMessage, gState and order are in
// its dynamic symbol table: the library's job uses its own, and the
// program's are left alone.
TEST(OwnNames, TheLibraryUsesItsOwnDefinitions) {
  if (*kOwnNamesPath == '\0') GTEST_SKIP() << "no own-names program";
  TempDir temp("vandrel-own-names");
  const std::string image = temp.path() + "/image.txt";
  ASSERT_TRUE(writeTiTxt(image, imageSections()));
  std::string error;
  const auto reference = readWithSrecCat(image, temp.path(), error);
  ASSERT_TRUE(reference) << error;
  SimProcess sim;
  // A sanitizer build's runtime calls two definitions of one name an error:
  // here they are the point of the test.
  const char *asan = getenv("ASAN_OPTIONS");
  const std::string asanOptions =
      std::string(asan != nullptr ? asan : "") +
      (asan != nullptr && *asan != '\0' ? ":" : "") + "detect_odr_violation=0";
  const CallerRun run =
      runCaller({sim.devicePath(), image}, sim.registryDir(), kOwnNamesPath,
                {{"ASAN_OPTIONS", asanOptions}});
  ASSERT_TRUE(run.exitCode.has_value()) << "no end within 90 s\n" << run.output;
  EXPECT_EQ(*run.exitCode, 0) << run.output;
  EXPECT_EQ(flashDifference(sim.stop(), *reference), "") << run.output;
}

}  // namespace
