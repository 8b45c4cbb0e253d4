// SPDX-License-Identifier: MIT
// What a call of Vandrel came to, in words: the final line that tells the
// user what happened, what to check, and what state the MCU was left in.
//
// The hint of a failure comes from one table (outcome.cpp): each row names a
// status and what else must hold (the failed step, a check's reason, the
// image refusal's reason, the failed system call, a fact of the job), all
// from the library's events, and the first row that fits gives the hint. Add a
// row above the more general ones to tell a case apart.
#pragma once

#include <optional>

#include "core/board_registry.h"

#include <string>

#include "core/job_tracker.h"

namespace vandrel::cli {

// What vandrel knows about the call beyond the tracker.
struct CallFacts {
  bool imageGiven = false;   // --image was given
  std::string device;        // the device the library registered
  std::string registry;      // the registry directory in force
  std::string imagePath;     // --image as given
  std::string devicePath;    // --device as given
  bool deviceGiven = false;  // --device was given
  // How --lines described the board; unset: the registry's line service.
  std::optional<LineKind> lines = std::nullopt;
  std::string chip = {};  // --chip, with --lines gpio
};

// True when the call came to nothing although --device named a port or
// --image an image: the registry read has no MCU node. That is an error,
// not "nothing to do".
bool deviceWithoutMcu(int status, const JobTracker &job,
                      const CallFacts &facts);

struct Hint {
  std::string text;
  int row = -1;  // index of the hint table's row, for tests; -1: none fit
};

// The hint for a failed call, without the status or the step.
Hint hintFor(int status, const JobTracker &job, const CallFacts &facts);
// The number of rows of the hint table.
int hintRowCount();

// What the failed or interrupted job left in the MCU's flash, from the step
// it stopped in, e.g. "the MCU's flash was not touched". eraseSent: in the
// erase step, whether the erase command may have reached the loader;
// written: the image's bytes acknowledged by then.
std::string flashState(int status, int step, bool eraseSent = true,
                       long written = 0);

// True once the erase command's frame went out whole in this run.
bool eraseCommandSent(const JobTracker &job);

// The final line, without line end, e.g. "vandrel: the MCU was flashed ..."
// or "vandrel: failed with kStatusTimeout (1) while ...: <hint>; <state>".
std::string finalLine(int status, const JobTracker &job,
                      const CallFacts &facts);
// portWasOpen: the port was open when the signal was acted on; loaderLeft:
// vandrel reset the MCU out of the loader it had entered, so that whatever
// application the flash holds runs again.
std::string interruptedLine(int signal, const JobTracker &job, bool portWasOpen,
                            bool loaderLeft = false);

}  // namespace vandrel::cli
