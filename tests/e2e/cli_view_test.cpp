// SPDX-License-Identifier: MIT
// The default view as a user's terminal shows it: vandrel in a tmux window
// of 80 and of 40 columns, against simulators at the line's real pace, the
// screen captured while the job runs and after it. tmux renders what the
// client wrote, so a line too wide for the window shows as the wrap a user
// would see.
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/paths.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace {

using namespace vandrel::test;
using namespace std::chrono_literals;

constexpr const char *kNoRegistry = "/nonexistent/registry";

std::string quoted(const std::string &word) { return "'" + word + "'"; }

std::vector<std::string> linesOf(const std::string &text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// A tmux server of the test's own (its socket in the scratch folder), one
// window of `columns` running the client; the server ends with the object.
class TmuxWindow {
 public:
  TmuxWindow(const std::string &dir, int columns, const std::string &registry,
             const std::vector<std::string> &args)
      : socket_(dir + "/tmux.sock") {
    std::string command =
        "VANDREL_REGISTRY=" + quoted(registry) + " " + quoted(kCliPath);
    for (const std::string &arg : args) command += " " + quoted(arg);
    // The window stays after the client has ended, for the last capture.
    command += "; echo vandrel-exit=$?; sleep 120";
    started_ =
        runProgram({"tmux", "-S", socket_, "-f", "/dev/null", "new-session",
                    "-d", "-x", std::to_string(columns), "-y", "30", command},
                   10s)
            .exitCode == 0;
  }
  TmuxWindow(const TmuxWindow &) = delete;
  TmuxWindow &operator=(const TmuxWindow &) = delete;
  ~TmuxWindow() { runProgram({"tmux", "-S", socket_, "kill-server"}, 10s); }

  bool started() const { return started_; }

  // The screen's lines as the window shows them, a wrapped line as the
  // rows it takes.
  std::vector<std::string> screen() const {
    return linesOf(
        runProgram({"tmux", "-S", socket_, "capture-pane", "-p"}, 10s).output);
  }

  // Captures every 50 ms until the client has ended: every screen seen.
  std::vector<std::vector<std::string>> watchToTheEnd(
      std::chrono::seconds limit) const {
    std::vector<std::vector<std::string>> screens;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      screens.push_back(screen());
      for (const std::string &line : screens.back()) {
        if (line.rfind("vandrel-exit=", 0) == 0) return screens;
      }
      std::this_thread::sleep_for(50ms);
    }
    return screens;
  }

 private:
  std::string socket_;
  bool started_ = false;
};

// The library's own words, which the default view leaves to --verbose.
void expectNoLibraryWords(
    const std::vector<std::vector<std::string>> &screens) {
  for (const auto &screen : screens) {
    for (const std::string &line : screen) {
      for (const char *word : {"libVandrel v", "Mass Erasing", "mcu nub",
                               "Regnet", "kState", "Assertion Failed"}) {
        EXPECT_EQ(line.find(word), std::string::npos) << line;
      }
    }
  }
}

bool haveTmux() { return runProgram({"tmux", "-V"}, 10s).exitCode == 0; }

TEST(CliView, OneBarThroughTheWriteAndTheReadBackAt80And40Columns) {
  if (!haveTmux()) GTEST_SKIP() << "tmux is not installed";
  for (const int columns : {80, 40}) {
    SCOPED_TRACE(columns);
    const TempDir dir("vandrel-view");
    ASSERT_FALSE(dir.path().empty());
    SimProcess sim({"--realtime"});
    const TmuxWindow window(
        dir.path(), columns, sim.registryDir(),
        {"--image", sampleImage(), "--device", sim.devicePath()});
    ASSERT_TRUE(window.started());
    const auto screens = window.watchToTheEnd(60s);
    ASSERT_FALSE(screens.empty());
    const std::vector<std::string> &last = screens.back();
    ASSERT_GE(last.size(), 2u);
    ASSERT_EQ(last.back(), "vandrel-exit=0");
    expectNoLibraryWords(screens);

    // While the flash is read back, the bar has passed the write's share
    // and says so, on one row of the window, with the time left.
    const std::string phase =
        columns >= 60 ? "verifying by read-back" : "verifying";
    std::optional<std::string> verifying;
    for (const auto &screen : screens) {
      if (!screen.empty() && screen.back().rfind("[", 0) == 0 &&
          screen.back().find(phase) != std::string::npos) {
        verifying = screen.back();
      }
    }
    ASSERT_TRUE(verifying.has_value()) << "no status line of the read-back";
    EXPECT_LT(verifying->size(), static_cast<size_t>(columns)) << *verifying;
    EXPECT_NE(verifying->find(" left"), std::string::npos) << *verifying;
    const int percent = std::stoi(verifying->substr(verifying->find(']') + 1));
    EXPECT_GE(percent, 45) << *verifying;
    EXPECT_LE(percent, 90) << *verifying;

    // At the end: no status line left, the final line (wrapped where the
    // window is narrow) says what the flash holds.
    std::string text;
    for (size_t i = 0; i + 1 < last.size(); ++i) text += last[i];
    EXPECT_EQ(text.find("["), std::string::npos) << text;
    EXPECT_NE(text.find("vandrel: the MCU was flashed with " + sampleImage()),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("; verified by read-back in"), std::string::npos)
        << text;
  }
}

TEST(CliView, SeveralBoardsAreReadableOn40Columns) {
  if (!haveTmux()) GTEST_SKIP() << "tmux is not installed";
  const TempDir dir("vandrel-view");
  ASSERT_FALSE(dir.path().empty());
  SimProcess first({"--realtime"});
  SimProcess second({"--realtime"});
  const TmuxWindow window(
      dir.path(), 40, kNoRegistry,
      {"--lines", "socket", "--image", sampleImage(), "--device",
       first.devicePath(), "--device", second.devicePath()});
  ASSERT_TRUE(window.started());
  const auto screens = window.watchToTheEnd(90s);
  ASSERT_FALSE(screens.empty());
  ASSERT_EQ(screens.back().back(), "vandrel-exit=0");
  expectNoLibraryWords(screens);
  // Each board's row: its simulator's folder (what tells the two apart),
  // a bar and a word, within the window's width.
  const auto folder = [](const SimProcess &sim) {
    const std::string &path = sim.devicePath();
    const size_t slash = path.rfind('/');
    return path.substr(path.rfind('/', slash - 1) + 1,
                       slash - path.rfind('/', slash - 1) - 1);
  };
  bool bothRunning = false;
  for (const auto &screen : screens) {
    int rows = 0;
    for (const std::string &line : screen) {
      for (const SimProcess *sim : {&first, &second}) {
        if (line.rfind(folder(*sim) + " [", 0) != 0) continue;
        EXPECT_LT(line.size(), 40u) << line;
        if (line.find("writing") != std::string::npos ||
            line.find("verifying") != std::string::npos) {
          ++rows;
        }
      }
    }
    bothRunning |= rows == 2;
  }
  EXPECT_TRUE(bothRunning) << "no screen showed both boards at work";
}

}  // namespace
