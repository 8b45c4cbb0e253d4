// SPDX-License-Identifier: MIT
// The library's two channels to its client: the callbacks and context that
// logMessage and reportProgress hand their reports to; and the few lines that
// go to standard output.
#pragma once

#include "Vandrel.h"

// Callbacks and context of the current run; null at load, set by each run and
// kept after it. Internal: clients reach them only through the entry.
extern "C" ProgressCallback gProgressCallback;
extern "C" LogCallback gLogCallback;
extern "C" void *gCallbackContext;

namespace vandrel::driver {

// Hands one message to `callback` (when not null) with `context`: for a call
// that must not use, or change, the current run's callbacks.
void logTo(LogCallback callback, void *context, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// Prints one line of the library's own to standard output, the way a job
// can afford: a stdout that cannot take it soon (a full pipe nobody reads, a
// stopped terminal, a closed descriptor, a pipe without reader) does not
// hold the job. The line is then dropped, and that is logged to `callback`.
void printLine(LogCallback callback, void *context, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// printLine with the current run's callbacks.
#define VANDREL_PRINT_LINE(...) \
  ::vandrel::driver::printLine(gLogCallback, gCallbackContext, __VA_ARGS__)

}  // namespace vandrel::driver
