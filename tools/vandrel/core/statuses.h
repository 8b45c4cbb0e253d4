// SPDX-License-Identifier: MIT
// The library's statuses and job steps as vandrel names them: one table
// each, which the final line, the exit code, --help and the JSON output all
// read.
#pragma once

#include <span>
#include <string_view>

namespace vandrel::cli {

// Exit codes of vandrel. The library's statuses 1..14 map to 10 + status, so
// that -1 and 255 (which a shell would otherwise fold together) stay apart.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitToolError = 1;  // vandrel itself failed (--log)
inline constexpr int kExitUsage = 2;
// --device named a port or --image an image, but the registry read has no
// MCU node: nothing was flashed, and the board must be described (--lines,
// or vandrel setup).
inline constexpr int kExitNoMcu = 3;
inline constexpr int kExitUnknownStatus = 32;
// The flash read back differs from the image, though every block was
// acknowledged.
inline constexpr int kExitVerifyMismatch = 40;
// vandrel check: the loader answers, but only with other line options than
// those given (it prints them).
inline constexpr int kExitCheckWiring = 41;
inline constexpr int kExitSighup = 129;  // 128 + SIGHUP
inline constexpr int kExitSigint = 130;  // 128 + SIGINT
inline constexpr int kExitSigterm = 143;

// "SIGHUP", "SIGINT" or "SIGTERM": the stop signals vandrel ends cleanly on.
std::string_view stopSignalName(int signal);

struct StatusRow {
  int status;
  std::string_view name;  // "kStatusTimeout"; for -1 a description
  int exitCode;
  std::string_view meaning;  // for --help's exit status table
};

// Every status the library documents, and -1 (a refused line speed, which
// the job passes up as a status), in exit code order.
std::span<const StatusRow> statusTable();
// The row of a status; null for one the library does not document.
const StatusRow *findStatus(int status);

int exitCodeForStatus(int status);
// The row's name, or "unknown status".
std::string_view statusName(int status);

struct StepRow {
  int state;                     // kStateOpenPort ... kStateDone
  std::string_view name;         // "kStateMassErase", for JSON
  std::string_view description;  // "unlocking, identifying and erasing ..."
  std::string_view word;         // "erasing", where 40 columns hold no more
};

// One row per job state, in the order the states run.
std::span<const StepRow> stepTable();

// The row of a state; null outside kStateOpenPort..kStateDone.
const StepRow *findStep(int state);

}  // namespace vandrel::cli
