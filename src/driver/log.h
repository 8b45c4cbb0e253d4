// The library's two channels to its client, and the logged check that every
// layer uses to report a failed condition.
#pragma once

#include "Vandrel.h"

// Callbacks and context of the current run; null at load, set by each run and
// kept after it. Internal: clients reach them only through the entry.
extern "C" ProgressCallback gProgressCallback;
extern "C" LogCallback gLogCallback;
extern "C" void *gCallbackContext;

namespace vandrel {

// Logs "Assertion Failed at %s():%d \"%s\"\n" when `holds` is false and
// returns `holds`. Use it through VANDREL_CHECK so that the function name and
// the check's text come from the code itself and cannot drift.
bool checkCondition(bool holds, const char *function, int line,
                    const char *text);

}  // namespace vandrel

// Evaluates `condition`; when it is false, logs the check with the enclosing
// function's name and the condition's own source text, and yields false.
// Do not use it inside a lambda: __func__ would name the lambda.
#define VANDREL_CHECK(condition)                                           \
  ::vandrel::checkCondition(static_cast<bool>(condition), __func__, __LINE__, \
                            #condition)
