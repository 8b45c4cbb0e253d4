// The library's log lines for the commands that call its exported steps
// outside a job (check, read, info): collected so that a failure's final
// line can give the library's own reason, and with --verbose shown as they
// come, one line each.
#pragma once

#include <string>

#include "core/log_lines.h"

namespace vandrel::cli {

struct LibraryLog {
  bool verbose = false;
  std::string text;
  LineAssembler shown;  // the lines --verbose prints, as they complete

  void add(const std::string &message);
  // What was logged since the last take(), for a person: its lines joined
  // with "; ", without the check lines that only name conditions of the
  // library's code.
  std::string take();
  // Ends a line that --verbose had begun.
  void flushShown();
};

// Points the library's log at `log`. The library hands its log lines to the
// callback of the last job started and has no other call that sets it: a run
// with an image path that names no file sets the callback and ends before
// the port or a line is touched. What that run logs and prints is not the
// caller's and is dropped.
void captureLibraryLog(LibraryLog &log);

}  // namespace vandrel::cli
