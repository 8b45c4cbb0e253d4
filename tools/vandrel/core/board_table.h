// SPDX-License-Identifier: MIT
// The boards of one `vandrel flash` of several boards: what each job
// process has said of its board (its --json events), one line per board for
// the terminal, and the summary at the end. Kept apart from the processes
// themselves, so unit tests drive it with event lines alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vandrel::cli {

struct BoardRun {
  enum class State { kWaiting, kRunning, kEnded, kNotStarted };

  std::string device;
  // The device in a few characters, told apart from the other boards'
  // (boardLabels), for a narrow terminal.
  std::string label;
  State state = State::kWaiting;
  // From the last progress event.
  std::string step;
  std::string phase;  // the step or the read-back, in words
  int percent = 0;    // of the whole run, the read-back counted
  long long bytesWritten = 0;
  std::optional<long long> bytesTotal;
  // From the result event, when the job process wrote one.
  bool resultSeen = false;
  std::optional<bool> verified;
  std::optional<bool> unchanged;
  std::string statusName;
  std::string message;  // the board's final line
  // The job process's exit status (128 + a signal that ended it).
  int exitCode = 0;

  bool succeeded() const { return state == State::kEnded && exitCode == 0; }
};

// Short names for the devices that still tell them apart: the file names
// (ttyUSB0), or the folders when every file has the same name (two
// simulators' cu.mcu-bsl0); a name longer than `longest` keeps its end.
std::vector<std::string> boardLabels(const std::vector<std::string> &devices,
                                     size_t longest);

// Folds one line of a job process's standard output into its board; false
// when the line is not one of the events it writes.
bool applyEventLine(BoardRun &board, std::string_view line);
// The job process has ended with `exitCode`: a board whose process wrote no
// result is given a final line that says so.
void endBoard(BoardRun &board, int exitCode);

// The board's line on a terminal, at most `width` columns: the device
// (padded to `deviceWidth`), a bar, the percent, the step and the state.
std::string boardLine(const BoardRun &board, size_t deviceWidth, size_t width);

// The lines of the summary: a count of each outcome, then every board that
// did not succeed with its exit status and final line.
std::vector<std::string> summaryLines(const std::vector<BoardRun> &boards);
// The summary as a JSON object (one line, "event":"summary"), with the CPU
// time the showing process itself used.
std::string summaryEvent(const std::vector<BoardRun> &boards, int exitCode,
                         double parentCpuSeconds);
// 0 when every board succeeded; otherwise the exit status of the first
// board in the order given that did not, with `notStartedCode` for a board
// that never started.
int overallExitCode(const std::vector<BoardRun> &boards, int notStartedCode);

// The event line with a "device" member put first.
std::string withDevice(std::string_view line, const std::string &device);

}  // namespace vandrel::cli
