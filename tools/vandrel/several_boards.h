// SPDX-License-Identifier: MIT
// `vandrel flash` of several boards: one job process per board, each a
// child of this process forked with its options (one device, --json),
// which shows them all and sums them up.
//
// The library's state is process-wide, so one process runs one job; a child
// per board also keeps each board's stop handling (settings put back, the
// loader left, its own final line) exactly as for one board. A stop signal
// is passed on to every running child and no further board is started; the
// children end within their own bounds, and one that has not ended a minute
// later is killed, which its summary row then says.
#pragma once

#include <functional>
#include <string>

#include "core/options.h"

namespace vandrel::cli {

// True when the command line names more than one board (--device given
// more than once, or --devices).
bool namesSeveralBoards(const Options &options);

// Returns the process's exit code: 0 when every board succeeded, otherwise
// the exit status of the first board in the order given that did not.
// `runBoard` runs in each board's process with that board's options
// (boardOptions) and returns its exit code.
int runSeveralBoards(const Options &options, const std::string &programName,
                     const std::function<int(const Options &)> &runBoard);

}  // namespace vandrel::cli
