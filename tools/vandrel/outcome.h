// What a call of Vandrel came to: the status's name, the exit code that
// stands for it, and the final line that tells the user what happened and
// what to check.
#pragma once

#include <string>
#include <vector>

#include "job_tracker.h"

namespace vandrel::cli {

// Exit codes of vandrel. The library's statuses 1..14 map to 10 + status, so
// that -1 and 255 (which a shell would otherwise fold together) stay apart.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitToolError = 1;  // vandrel itself failed (--log)
inline constexpr int kExitUsage = 2;
inline constexpr int kExitStatusBase = 10;  // + status, for 1..14
inline constexpr int kExitDoneLeaked = 29;  // 254 returned (never expected)
inline constexpr int kExitFatal = 30;       // 255
inline constexpr int kExitBaudRate = 31;    // -1
inline constexpr int kExitUnknownStatus = 32;
inline constexpr int kExitSigint = 130;  // 128 + SIGINT
inline constexpr int kExitSigterm = 143;

int exitCodeForStatus(int status);
// "kStatusTimeout", ...; for -1 "line speed could not be set".
std::string statusName(int status);

struct ExitCodeRow {
  int exitCode;
  std::string meaning;
};
// The table that --help and the README show.
std::vector<ExitCodeRow> exitCodeTable();

// The final line, without line end, e.g. "vandrel: MCU flashed: ..." or
// "vandrel: failed: kStatusTimeout (1) while ...: <hint>".
struct CallFacts {
  bool imageGiven = false;  // --image was given
  std::string device;       // the device the library registered
  std::string registry;     // the registry directory in force
};
std::string finalLine(int status, const JobTracker &job,
                      const CallFacts &facts);
// portWasOpen: the port was open when the signal was acted on.
std::string interruptedLine(int signal, const JobTracker &job,
                            bool portWasOpen);

}  // namespace vandrel::cli
