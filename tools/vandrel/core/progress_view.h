// SPDX-License-Identifier: MIT
// What vandrel shows while the job runs.
//
// Error lines and the final line of a failure go to the error stream, all
// else to the output stream, so that `2>/dev/null` hides every error and
// `>/dev/null` none.
//
// On a terminal (standard output is a tty): one status line at the bottom
// that redraws itself in place (bar, percent of the whole run with its
// read-back, time left, phase, and where the width allows bytes, rate and
// time spent), with log lines printed above it.
// Elsewhere (pipe, file, CI): log lines and a plain progress line at every
// tenth of the job, and no control character at all.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "core/job_tracker.h"
#include "core/options.h"

namespace vandrel::cli {

// Replaces bytes that would steer a terminal (below 0x20, 0x7F) with a
// visible escape, so that a file name or a garbled message cannot.
std::string printable(std::string_view text);

// "1:05", "0:07"; "--:--" for an unknown span.
std::string formatDuration(double seconds);

// The status line's text without control characters, for a width in
// columns (0: no limit). Exposed for tests of the layout.
// With countVerify the read-back inside the job is part of the bar and of
// the time left.
std::string statusLine(const JobTracker &job, Clock::time_point start,
                       Clock::time_point now, int width, bool withBar,
                       bool countVerify = false);

class ProgressView {
 public:
  ProgressView(FILE *out, FILE *err, bool terminal, Verbosity verbosity,
               Clock::time_point start);

  // The job reads the flash back before it ends: the bar goes on through
  // the read-back.
  void countVerify(bool counted) { countVerify_ = counted; }
  // A whole log line that the current verbosity shows.
  void printLine(std::string_view line);
  // A whole error line.
  void printError(std::string_view line);
  // After each progress report and each new step.
  void update(const JobTracker &job);
  // Removes the status line (end of a run, interruption).
  void clearStatus();
  // The last line: on the error stream for a failure.
  void finish(std::string_view line, bool failure);

 private:
  void drawStatus();
  int terminalWidth() const;

  void print(FILE *stream, std::string_view line);

  FILE *out_;
  FILE *err_;
  bool terminal_;
  Verbosity verbosity_;
  Clock::time_point start_;
  const JobTracker *job_ = nullptr;
  bool statusShown_ = false;
  std::string shownText_;
  int nextPlainStep_ = 10;
  int lastRun_ = 0;
  bool countVerify_ = false;
};

}  // namespace vandrel::cli
