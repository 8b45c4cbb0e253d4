// SPDX-License-Identifier: MIT
// The JSON lines of --json: one progress event per change of the job's step
// or percent, and one result object at the end.
//
//   {"event":"progress","step":"kStateSendApplication","stepNumber":7,
//    "percent":42,"bytesWritten":1000,"bytesTotal":4128}
//   {"event":"result","status":0,"statusName":"kStatusSuccess",
//    "step":"kStateDone","stepNumber":10,"bytesWritten":4128,
//    "bytesTotal":4128,"seconds":1.234,"device":"...","image":"...",
//    "verified":null,"exitCode":0,"message":"vandrel: the MCU was flashed..."}
//
// An interrupted job has "status":null, "statusName":"interrupted" and
// "signal":"SIGINT" or "SIGTERM". "verified" is null when the image was not
// read back. Unknown values are null.
#pragma once

#include <optional>
#include <string>

#include "core/job_tracker.h"

namespace vandrel::cli {

// With countVerify, "overallPercent" and the read-back's bytes count the
// verify inside the job, as the terminal's bar does.
std::string progressEvent(const JobTracker &job, bool countVerify = false);

struct RunResult {
  std::optional<int> status;  // unset: interrupted
  int signal = 0;             // the stop signal, when interrupted
  int step = -1;              // the step it ended in; -1: no job ran
  double seconds = 0;
  std::string device;
  std::string image;
  std::optional<bool> verified;  // unset: not read back
  // --if-changed: true when the MCU already held the image and nothing was
  // written; unset without --if-changed.
  std::optional<bool> unchanged;
  int exitCode = 0;
  std::string message;  // the final line
};

std::string resultEvent(const RunResult &result, const JobTracker &job);

}  // namespace vandrel::cli
