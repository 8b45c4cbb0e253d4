// The library's two channels to its client: the callbacks and context that
// logMessage and reportProgress hand their reports to.
#pragma once

#include "Vandrel.h"

// Callbacks and context of the current run; null at load, set by each run and
// kept after it. Internal: clients reach them only through the entry.
extern "C" ProgressCallback gProgressCallback;
extern "C" LogCallback gLogCallback;
extern "C" void *gCallbackContext;
