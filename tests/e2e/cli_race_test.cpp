// SPDX-License-Identifier: MIT
// Two flashes of one board started at once, as a user who runs the command
// twice (or a boot unit and a user) would: one job gets the port and flashes
// the image exactly; the other leaves the port alone and says that it is in
// use and by which process, in every output mode. Neither may hang.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/cli_process.h"
#include "support/paths.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"
#include "support/ti_txt_images.h"

namespace {

using namespace vandrel::test;
using namespace std::chrono_literals;

constexpr int kRounds = 20;
// The exit code of library status 14, the port that cannot be opened.
constexpr int kExitNoPort = 24;

TEST(CliRace, TwoFlashesAtOnceGiveOneExactFlashAndANamedHolder) {
  TempDir temp("vandrel-race");
  ASSERT_FALSE(temp.path().empty());
  const std::string image = temp.path() + "/image.txt";
  std::vector<uint8_t> bytes = patternBytes(512, 41);
  bytes[510] = 0x00;  // reset vector 0x8000: the application answers
  bytes[511] = 0x80;
  ASSERT_TRUE(writeTiTxt(image, {{0xFE00, bytes}}));
  std::string error;
  const auto reference = readWithSrecCat(image, temp.path(), error);
  ASSERT_TRUE(reference) << error;

  SimProcess sim;
  // Each output mode in turn: the loser's line must name the holder on a
  // plain stream, under --quiet and in the --json result alike.
  const std::vector<std::vector<std::string>> modes = {
      {}, {"--quiet"}, {"--json"}};
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::string> args = {"flash", "--image", image, "--device",
                                     sim.devicePath()};
    const std::vector<std::string> &mode = modes[round % modes.size()];
    args.insert(args.end(), mode.begin(), mode.end());
    SCOPED_TRACE("round " + std::to_string(round) +
                 (mode.empty() ? "" : " " + mode[0]));

    // Started back to back: well within a millisecond of each other.
    CliProcess first(args, sim.registryDir());
    CliProcess second(args, sim.registryDir());
    ASSERT_TRUE(first.started() && second.started());
    const std::optional<int> firstExit = first.finish(60s);
    const std::optional<int> secondExit = second.finish(60s);
    ASSERT_TRUE(firstExit && secondExit)
        << "a flash did not end within 60 s\n--- first\n"
        << first.output() << "\n--- second\n"
        << second.output();

    const bool firstWon = *firstExit == 0;
    const CliProcess &winner = firstWon ? first : second;
    const CliProcess &loser = firstWon ? second : first;
    EXPECT_EQ(*(firstWon ? firstExit : secondExit), 0) << winner.output();
    EXPECT_EQ(*(firstWon ? secondExit : firstExit), kExitNoPort)
        << loser.output();
    // The holder by its command line: which vandrel, doing what.
    const std::string holder = "in use by another job, process " +
                               std::to_string(winner.pid()) + " (" +
                               std::string(kCliPath) + " flash --image ";
    EXPECT_NE(loser.output().find(holder), std::string::npos) << loser.output();
    EXPECT_EQ(flashDifference(sim.dumpNow(), *reference), "")
        << winner.output();
  }
}

}  // namespace
