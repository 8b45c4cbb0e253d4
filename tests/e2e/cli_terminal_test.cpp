// SPDX-License-Identifier: MIT
// The vandrel client with its output on a terminal (a pseudo-terminal the
// test reads), against the simulated MCU in real time: the status line is
// redrawn in place, log lines land whole above it, and the terminal is left
// on a clean line at the end, also after ^C.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/cli_process.h"
#include "support/paths.h"
#include "support/sim_process.h"
#include "vandrel_config.h"

namespace {

using namespace vandrel::test;

// What a terminal shows after the output: the lines, as a plain terminal
// renders carriage return, erase to end of line and line feed, and the text
// of the line the cursor is on, which is empty on a clean line.
struct Screen {
  std::vector<std::string> lines;
  std::string cursorLine;
};

Screen render(const std::string &output) {
  Screen screen;
  std::string line;
  size_t column = 0;
  for (size_t i = 0; i < output.size(); ++i) {
    const char c = output[i];
    if (c == '\r') {
      column = 0;
    } else if (c == '\n') {
      screen.lines.push_back(line);
      line.clear();
      column = 0;
    } else if (c == '\033' && output.compare(i, 3, "\033[K") == 0) {
      line.resize(column);
      i += 2;
    } else {
      if (column < line.size()) {
        line[column] = c;
      } else {
        line.push_back(c);
      }
      ++column;
    }
  }
  screen.cursorLine = line;
  return screen;
}

// The percent of every status line drawn, in order: a bar "[##..] " and the
// percent after it, each drawn from the start of the line.
std::vector<int> drawnPercents(const std::string &output) {
  std::vector<int> percents;
  for (size_t at = output.find("\r["); at != std::string::npos;
       at = output.find("\r[", at + 1)) {
    const size_t close = output.find("] ", at);
    if (close == std::string::npos) break;
    percents.push_back(std::atoi(output.c_str() + close + 2));
  }
  return percents;
}

bool hasLine(const Screen &screen, const std::string &text) {
  for (const std::string &line : screen.lines) {
    if (line == text) return true;
  }
  return false;
}

std::string dump(const std::string &output) {
  std::string text;
  for (unsigned char c : output) {
    if (c == '\r') {
      text += "\\r";
    } else if (c == '\033') {
      text += "\\e";
    } else {
      text.push_back(static_cast<char>(c));
    }
  }
  return text;
}

TEST(CliTerminalTest, RedrawsTheStatusLineInPlaceAndEndsOnACleanLine) {
  SimProcess sim({"--realtime"});
  // --verbose: log lines come between the status lines.
  CliProcess cli({"-v", "--image", sampleImage(), "--device", sim.devicePath()},
                 sim.registryDir(), CliProcess::Output::kTerminal);
  ASSERT_TRUE(cli.started());
  const std::optional<int> exitCode = cli.finish(std::chrono::seconds(30));
  const std::string output = cli.terminalText();
  ASSERT_TRUE(exitCode.has_value()) << dump(output);
  EXPECT_EQ(*exitCode, 0) << dump(output);

  // Several progress states, each drawn over the last from the start of the
  // line, rising.
  const std::vector<int> percents = drawnPercents(output);
  ASSERT_GE(percents.size(), 3u) << dump(output);
  for (size_t i = 1; i < percents.size(); ++i) {
    EXPECT_LE(percents[i - 1], percents[i]) << dump(output);
  }
  EXPECT_LT(percents.front(), percents.back());
  EXPECT_GT(percents.back(), 50);
  EXPECT_NE(output.find("\033[K"), std::string::npos);

  const Screen screen = render(output);
  // A log line that comes while the status line shows replaces it whole
  // and the status line comes back below it.
  EXPECT_TRUE(hasLine(screen, "Mass Erasing...Success!")) << dump(output);
  EXPECT_TRUE(hasLine(
      screen, std::string("libVandrel v") + vandrel::config::kBannerVersion))
      << dump(output);
  const size_t firstStatus = output.find("\r[");
  ASSERT_NE(firstStatus, std::string::npos);
  EXPECT_NE(output.find("\r\033[K", firstStatus), std::string::npos)
      << "no log line after the first status line";
  // Nothing of a status line stays on the screen.
  for (const std::string &line : screen.lines) {
    EXPECT_EQ(line.find(" elapsed"), std::string::npos) << line;
    EXPECT_NE(line.rfind("[", 0), 0u) << line;
  }
  ASSERT_FALSE(screen.lines.empty());
  // The job's line, and the read-back that confirmed it.
  EXPECT_EQ(screen.lines.back().substr(0, screen.lines.back().find(";")),
            "vandrel: the MCU was flashed with " + sampleImage() +
                " (4128 bytes) through " + sim.devicePath())
      << dump(output);
  EXPECT_NE(screen.lines.back().find("; verified by read-back in "),
            std::string::npos)
      << dump(output);
  EXPECT_EQ(screen.cursorLine, "") << dump(output);
  EXPECT_EQ(output.back(), '\n');
  EXPECT_EQ(sim.stop().at(0xFFFF), 0xC0);
}

TEST(CliTerminalTest, ControlCMidFlashLeavesACleanLine) {
  SimProcess sim({"--realtime"});
  CliProcess cli({"--image", sampleImage(), "--device", sim.devicePath()},
                 sim.registryDir(), CliProcess::Output::kTerminal);
  ASSERT_TRUE(cli.started());
  // Well into the transfer: a status line is on the screen.
  ASSERT_TRUE(cli.readUntil(
      [](const std::string &raw) {
        const std::vector<int> percents = drawnPercents(raw);
        return !percents.empty() && percents.back() >= 30;
      },
      std::chrono::seconds(30)))
      << dump(cli.terminalText());
  // The terminal's interrupt key, which reaches the client's process group
  // as SIGINT.
  ASSERT_TRUE(cli.type("\003"));
  const std::optional<int> exitCode = cli.finish(std::chrono::seconds(20));
  const std::string output = cli.terminalText();
  ASSERT_TRUE(exitCode.has_value()) << dump(output);
  EXPECT_EQ(*exitCode, 130) << dump(output);

  const Screen screen = render(output);
  ASSERT_FALSE(screen.lines.empty());
  EXPECT_EQ(screen.lines.back().rfind("vandrel: interrupted (SIGINT) while "
                                      "writing the image",
                                      0),
            0u)
      << dump(output);
  for (const std::string &line : screen.lines) {
    EXPECT_EQ(line.find(" elapsed"), std::string::npos) << line;
  }
  EXPECT_EQ(screen.cursorLine, "") << dump(output);
  EXPECT_EQ(output.back(), '\n');
}

}  // namespace
