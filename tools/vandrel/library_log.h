// SPDX-License-Identifier: MIT
// The library's log lines for the commands that call its exported steps
// outside a job (check, read, info): collected so that a failure's final
// line can give the library's own reason, and with --verbose shown as they
// come, one line each.
#pragma once

#include <Vandrel.h>

#include <string>

#include "core/log_lines.h"

namespace vandrel::cli {

struct LibraryLog {
  bool verbose = false;
  std::string text;
  LineAssembler shown;  // the lines --verbose prints, as they complete
  // The last failed system call of the port or the line transport, from
  // the library's events (a VandrelOperation).
  int failedOperation = kVandrelOpOther;

  void add(const std::string &message);
  // What was logged since the last take(), for a person: its lines joined
  // with "; ", without the check lines that only name conditions of the
  // library's code.
  std::string take();
  // Ends a line that --verbose had begun.
  void flushShown();
};

// Points the library's log and events at `log`, without a job.
void captureLibraryLog(LibraryLog &log);

}  // namespace vandrel::cli
