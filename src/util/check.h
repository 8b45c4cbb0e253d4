// SPDX-License-Identifier: MIT
// The logged check through which every layer reports a failed condition. It
// lives below every layer that uses it, so that the loader's frames or the
// serial port never reach up into the driver for it.
#pragma once

namespace vandrel {

// Logs "Assertion Failed at %s():%d \"%s\"\n" when `holds` is false and
// returns `holds`. Use it through VANDREL_CHECK so that the function name and
// the check's text come from the code itself and cannot drift.
bool checkCondition(bool holds, const char *function, int line,
                    const char *text);

// Returns `status`, after logging the check "status == kStatusSuccess" under
// `function` when it is a failure. Use it through VANDREL_PASS_STATUS.
int passStatus(int status, const char *function, int line);

}  // namespace vandrel

// Evaluates `condition`; when it is false, logs the check with the enclosing
// function's name and the condition's own source text, and yields false.
// Do not use it inside a lambda: __func__ would name the lambda.
#define VANDREL_CHECK(condition)                                              \
  ::vandrel::checkCondition(static_cast<bool>(condition), __func__, __LINE__, \
                            #condition)

// The ending of a function that hands a lower layer's status on:
// `return VANDREL_PASS_STATUS(status);` logs "status == kStatusSuccess" under
// the enclosing function's name when the status is a failure, as
// `if (!VANDREL_CHECK(status == kStatusSuccess)) return status;` would, and
// returns the status either way.
#define VANDREL_PASS_STATUS(status) \
  ::vandrel::passStatus((status), __func__, __LINE__)
