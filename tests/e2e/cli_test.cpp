// SPDX-License-Identifier: MIT
// The vandrel command-line client against the simulated MCU: exit status,
// the final line, output that is clean on a pipe, and a clean stop on SIGINT.
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/unique_fd.h"
#include "support/cli_process.h"
#include "support/paths.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"
#include "vandrel_config.h"

namespace {

using namespace vandrel::test;

// Bytes that would steer a terminal: everything below 0x20 but the line end,
// and DEL.
std::string controlCharacters(const std::string &text) {
  std::string found;
  for (unsigned char c : text) {
    if ((c < 0x20 && c != '\n') || c == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X ", c);
      found += hex;
    }
  }
  return found;
}

TEST(CliTest, FlashesTheSampleImageWithPlainProgress) {
  SimProcess sim;
  CliProcess cli({"--image", sampleImage(), "--device", sim.devicePath()},
                 sim.registryDir());
  const std::optional<int> exitCode = cli.finish(std::chrono::seconds(60));
  ASSERT_TRUE(exitCode.has_value()) << cli.output();
  EXPECT_EQ(*exitCode, 0) << cli.output();
  // The job's line, and the read-back that confirmed it.
  EXPECT_EQ(cli.finalLine().substr(0, cli.finalLine().find(";")),
            "vandrel: the MCU was flashed with " + sampleImage() +
                " (4128 bytes) through " + sim.devicePath())
      << cli.output();
  EXPECT_NE(cli.finalLine().find("; verified by read-back in "),
            std::string::npos)
      << cli.output();
  EXPECT_EQ(controlCharacters(cli.output()), "") << cli.output();
  // The library's own words (its banner, its step lines) only with
  // --verbose: the default view is the client's.
  for (const char *word : {"libVandrel v", "Mass Erasing", "looking for mcu",
                           "kState", "Regnet"}) {
    EXPECT_EQ(cli.output().find(word), std::string::npos) << word << "\n"
                                                          << cli.output();
  }
  // Progress once per tenth of the whole run, the read-back included.
  int progressLines = 0;
  for (size_t at = cli.output().find("\nprogress "); at != std::string::npos;
       at = cli.output().find("\nprogress ", at + 1)) {
    ++progressLines;
  }
  EXPECT_GE(progressLines, 9);
  EXPECT_LE(progressLines, 11);
  EXPECT_NE(cli.output().find("progress 100%  4.0/4.0 KiB"), std::string::npos)
      << cli.output();
  EXPECT_NE(cli.output().find("verifying by read-back\n"), std::string::npos)
      << cli.output();

  // With --verbose: the banner and the library's lines, kept whole, and
  // the blocks.
  CliProcess verbose(
      {"-v", "--image", sampleImage(), "--device", sim.devicePath()},
      sim.registryDir());
  ASSERT_EQ(verbose.finish(std::chrono::seconds(60)), 0) << verbose.output();
  EXPECT_NE(verbose.output().find(std::string("libVandrel v") +
                                  vandrel::config::kBannerVersion + "\n"),
            std::string::npos)
      << verbose.output();
  EXPECT_NE(verbose.output().find("\nMass Erasing...Success!\n"),
            std::string::npos)
      << verbose.output();
  EXPECT_NE(verbose.output().find("-> sendData"), std::string::npos);

  const std::vector<uint8_t> flash = sim.stop();
  ASSERT_EQ(flash.size(), 0x10000u);
  EXPECT_EQ(flash[0xC000], 0x31);  // first instruction of the image
  EXPECT_EQ(flash[0xFFFE], 0x00);  // reset vector 0xC000
  EXPECT_EQ(flash[0xFFFF], 0xC0);
}

struct FailureCase {
  std::string name;
  std::vector<std::string> simArgs;
  bool missingDevice;
  int exitCode;
  std::vector<std::string> finalLineParts;
};

void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.name; }

class CliFailureTest : public testing::TestWithParam<FailureCase> {};

TEST_P(CliFailureTest, ExitStatusAndFinalLineNameTheFailure) {
  const FailureCase &c = GetParam();
  SimProcess sim(c.simArgs);
  const std::string device =
      c.missingDevice ? sim.dir() + "/no-such-device" : sim.devicePath();
  CliProcess cli({"--image", sampleImage(), "--device", device},
                 sim.registryDir());
  const std::optional<int> exitCode = cli.finish(std::chrono::seconds(60));
  ASSERT_TRUE(exitCode.has_value()) << cli.output();
  EXPECT_EQ(*exitCode, c.exitCode) << cli.output();
  const std::string line = cli.finalLine();
  EXPECT_EQ(line.rfind("vandrel: failed with ", 0), 0u) << line;
  for (std::string part : c.finalLineParts) {
    if (part == "DEVICE") part = device;
    EXPECT_NE(line.find(part), std::string::npos)
        << "missing \"" << part << "\" in: " << line;
  }
  EXPECT_EQ(controlCharacters(cli.output()), "") << cli.output();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliFailureTest,
    testing::Values(
        FailureCase{"NoDevice",
                    {},
                    true,
                    24,
                    {"kStatusNoPort (14)", "DEVICE", "could not be opened",
                     "No such file or directory"}},
        FailureCase{"WrongChipId",
                    {"--chip-id", "1234"},
                    false,
                    17,
                    // Identified before anything is erased.
                    {"kStatusWrongDevice (7) while unlocking, identifying "
                     "and erasing the MCU",
                     "chip id differs from the expected F237",
                     "the MCU's flash was not touched"}},
        FailureCase{"WrongLoaderVersion",
                    {"--bsl-version", "0201"},
                    false,
                    17,
                    {"kStatusWrongDevice (7) while unlocking, identifying "
                     "and erasing the MCU",
                     "expected loader version 0202, found 0201",
                     "the MCU's flash was not touched"}},
        FailureCase{"SilentApplication",
                    {"--fault", "app-silent"},
                    false,
                    11,
                    {"kStatusTimeout (1) while waiting for the new firmware's "
                     "calibration answer",
                     "never answered"}},
        // The device goes away in the middle of the transfer: a failed
        // read, not a timeout, and the line says what happened.
        FailureCase{"UnpluggedDuringTheTransfer",
                    {"--fault", "hangup:2"},
                    false,
                    18,
                    {"DEVICE", "hung up or was unplugged"}}),
    [](const testing::TestParamInfo<FailureCase> &info) {
      return info.param.name;
    });

// The library returns 0 for both; only its log tells them from a flash.
TEST(CliTest, SaysWhyNothingWasFlashed) {
  {
    SimProcess sim({"--boot-args", "debug=1 skip_mcu_reflash"});
    CliProcess cli({"--image", sampleImage(), "--device", sim.devicePath()},
                   sim.registryDir());
    ASSERT_EQ(cli.finish(std::chrono::seconds(30)), 0) << cli.output();
    EXPECT_EQ(cli.finalLine(),
              "vandrel: nothing flashed: the boot argument skip_mcu_reflash "
              "switches re-flashing off");
  }
  {
    // A registry without the MCU's node (an empty directory) and no
    // --lines: an image named explicitly was meant to be flashed, so a
    // bench script must not see success.
    const vandrel::test::TempDir dir("vcli");
    ASSERT_FALSE(dir.path().empty());
    CliProcess cli({"--image", sampleImage()}, dir.path());
    const std::optional<int> exitCode = cli.finish(std::chrono::seconds(30));
    ASSERT_EQ(exitCode, 3) << cli.output();
    EXPECT_EQ(cli.finalLine(),
              "vandrel: nothing flashed: the registry at " + dir.path() +
                  " has no MCU node (NxDeviceTree/arm-io/mcu0); describe the "
                  "board with --lines modem, gpio or socket (see " +
                  vandrel::config::kDocDir +
                  "/wiring.md), or write a registry with 'vandrel setup'");
  }
}

TEST(CliTest, QuietShowsOnlyTheFinalLine) {
  SimProcess sim;
  const std::string device = sim.dir() + "/no-such-device";
  CliProcess cli({"--quiet", "--image", sampleImage(), "--device", device},
                 sim.registryDir());
  const std::optional<int> exitCode = cli.finish(std::chrono::seconds(30));
  ASSERT_TRUE(exitCode.has_value());
  EXPECT_EQ(*exitCode, 24);
  // No banner, no step lines, not the library's error line: the final
  // line alone, which names the device and what the open found.
  EXPECT_EQ(std::count(cli.output().begin(), cli.output().end(), '\n'), 1)
      << cli.output();
  EXPECT_NE(cli.finalLine().find(device), std::string::npos) << cli.output();
  EXPECT_NE(cli.finalLine().find("No such file or directory"),
            std::string::npos)
      << cli.output();
}

TEST(CliTest, UsageErrorsExitWithTwo) {
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"--bogus"},
        std::vector<std::string>{"--image"},
        std::vector<std::string>{"--quiet", "--verbose"}}) {
    CliProcess cli(args, "/nonexistent");
    const std::optional<int> exitCode = cli.finish(std::chrono::seconds(10));
    ASSERT_TRUE(exitCode.has_value());
    EXPECT_EQ(*exitCode, 2) << args[0];
    // A usage error never reaches the library: no banner.
    EXPECT_EQ(cli.output().find("libVandrel"), std::string::npos);
  }
}

bool sameSettings(const termios &a, const termios &b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag &&
         a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         cfgetospeed(&a) == cfgetospeed(&b) &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

TEST(CliTest, SigintDuringTheTransferClosesThePortAndRestoresIt) {
  SimProcess sim({"--realtime"});
  // Holding the device open keeps the simulator from resetting the pty's
  // settings when the client's side closes, so what is found afterwards is
  // what the client left behind.
  const vandrel::UniqueFd heldFd(open(
      sim.devicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  const int held = heldFd.get();
  ASSERT_GE(held, 0) << std::strerror(errno);
  termios before{};
  ASSERT_EQ(tcgetattr(held, &before), 0);

  CliProcess cli({"--image", sampleImage(), "--device", sim.devicePath()},
                 sim.registryDir());
  ASSERT_TRUE(cli.readUntil("\nprogress  3", std::chrono::seconds(30)))
      << cli.output();
  termios during{};
  ASSERT_EQ(tcgetattr(held, &during), 0);
  // The job has the port raw at 38400 baud now; the test means something.
  ASSERT_FALSE(sameSettings(before, during));

  ASSERT_EQ(kill(cli.pid(), SIGINT), 0);
  const std::optional<int> exitCode = cli.finish(std::chrono::seconds(20));
  ASSERT_TRUE(exitCode.has_value()) << cli.output();
  EXPECT_EQ(*exitCode, 130) << cli.output();
  EXPECT_EQ(cli.finalLine().rfind(
                "vandrel: interrupted (SIGINT) while writing the image: the "
                "port was closed and its settings restored",
                0),
            0u)
      << cli.output();
  EXPECT_EQ(controlCharacters(cli.output()), "") << cli.output();

  termios after{};
  ASSERT_EQ(tcgetattr(held, &after), 0);
  EXPECT_TRUE(sameSettings(before, after));
  // The transfer stopped: the image's last section was never written.
  const std::vector<uint8_t> flash = sim.stop();
  ASSERT_EQ(flash.size(), 0x10000u);
  EXPECT_EQ(flash[0xFFFE], 0xFF);
}

}  // namespace
