// The vandrel client with its output on a terminal (a pseudo-terminal the
// test reads), against the simulated MCU in real time: the status line is
// redrawn in place, log lines land whole above it, and the terminal is left
// on a clean line at the end, also after ^C.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/paths.h"
#include "support/sim_process.h"

namespace {

using namespace vandrel::test;
using Clock = std::chrono::steady_clock;

std::string sampleImage() {
  return std::string(kSourceDir) + "/examples/sample-firmware.txt";
}

// One run of vandrel as the session leader of a new pseudo-terminal, which
// is its standard input, output and error. The destructor kills and reaps
// the process if the test has not, and closes the terminal.
class TerminalRun {
 public:
  TerminalRun(const std::vector<std::string> &args,
              const std::string &registry) {
    std::vector<std::string> argvStrings{kCliPath};
    argvStrings.insert(argvStrings.end(), args.begin(), args.end());
    winsize size{};
    size.ws_row = 40;
    size.ws_col = 160;  // wide enough for the step's name
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      setenv("VANDREL_REGISTRY", registry.c_str(), 1);
      std::vector<char *> argv;
      for (std::string &a : argvStrings) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  ~TerminalRun() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }
  TerminalRun(const TerminalRun &) = delete;
  TerminalRun &operator=(const TerminalRun &) = delete;

  bool started() const { return pid_ > 0 && master_ >= 0; }

  // Reads until `done` holds for the output or the time is up.
  bool readUntil(const std::function<bool(const std::string &)> &done,
                 std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!done(output_)) {
      if (!readSome(deadline)) return false;
    }
    return true;
  }

  // Types on the terminal's keyboard.
  bool type(const std::string &keys) {
    return write(master_, keys.data(), keys.size()) ==
           static_cast<ssize_t>(keys.size());
  }

  // Reads until the terminal's far side is closed and reaps the process;
  // nullopt if that takes longer than `limit`.
  std::optional<int> finish(std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (readSome(deadline)) {
    }
    if (Clock::now() >= deadline) return std::nullopt;
    int status = 0;
    if (waitpid(pid_, &status, 0) != pid_) return std::nullopt;
    exited_ = true;
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
  }

  // Everything written to the terminal, with the terminal's own CR LF line
  // ends turned back into the program's LF.
  std::string output() const {
    std::string text;
    for (size_t i = 0; i < output_.size(); ++i) {
      if (output_[i] == '\r' && i + 1 < output_.size() &&
          output_[i + 1] == '\n') {
        continue;
      }
      text.push_back(output_[i]);
    }
    return text;
  }

 private:
  // False at the end of the output (EIO once the far side is closed) or
  // when the deadline has passed.
  bool readSome(Clock::time_point deadline) {
    if (master_ < 0) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - Clock::now())
                          .count();
    if (left <= 0) return false;
    pollfd p{master_, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(std::min<long>(left, 200)));
    if (ready < 0 && errno == EINTR) return true;
    if (ready < 0) return false;
    if (ready == 0) return true;  // check the deadline again
    char buffer[4096];
    const ssize_t got = read(master_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) return true;
    if (got <= 0) return false;
    output_.append(buffer, static_cast<size_t>(got));
    return true;
  }

  pid_t pid_ = -1;
  int master_ = -1;
  bool exited_ = false;
  std::string output_;
};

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
  TerminalRun cli({"--image", sampleImage(), "--device", sim.devicePath()},
                  sim.registryDir());
  ASSERT_TRUE(cli.started());
  const std::optional<int> exitCode = cli.finish(std::chrono::seconds(30));
  const std::string output = cli.output();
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
  EXPECT_TRUE(hasLine(screen, "libVandrel v01.11")) << dump(output);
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
  EXPECT_EQ(screen.lines.back(), "vandrel: the MCU was flashed with " +
                                     sampleImage() + " (4128 bytes) through " +
                                     sim.devicePath())
      << dump(output);
  EXPECT_EQ(screen.cursorLine, "") << dump(output);
  EXPECT_EQ(output.back(), '\n');
  EXPECT_EQ(sim.stop().at(0xFFFF), 0xC0);
}

TEST(CliTerminalTest, ControlCMidFlashLeavesACleanLine) {
  SimProcess sim({"--realtime"});
  TerminalRun cli({"--image", sampleImage(), "--device", sim.devicePath()},
                  sim.registryDir());
  ASSERT_TRUE(cli.started());
  // Well into the transfer: a status line is on the screen.
  ASSERT_TRUE(cli.readUntil(
      [](const std::string &raw) {
        const std::vector<int> percents = drawnPercents(raw);
        return !percents.empty() && percents.back() >= 30;
      },
      std::chrono::seconds(30)))
      << dump(cli.output());
  // The terminal's interrupt key, which reaches the client's process group
  // as SIGINT.
  ASSERT_TRUE(cli.type("\003"));
  const std::optional<int> exitCode = cli.finish(std::chrono::seconds(20));
  const std::string output = cli.output();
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
