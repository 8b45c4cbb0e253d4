// SPDX-License-Identifier: MIT
#include "util/check.h"

#include "Vandrel.h"
#include "util/events.h"

namespace vandrel {

namespace {

// The log line, then its event, which adds the check's reason and, for a
// status handed on, that status.
void reportFailedCheck(const char *function, int line, const char *text,
                       int status) {
  logMessage("Assertion Failed at %s():%d \"%s\"\n", function, line, text);
  if (!events::wanted()) return;
  VandrelEvent event = events::make(kVandrelEventCheckFailed);
  event.function = function;
  event.line = line;
  event.text = text;
  event.reason = events::checkReason(function, text);
  event.status = status;
  events::send(event);
}

}  // namespace

bool checkCondition(bool holds, const char *function, int line,
                    const char *text) {
  if (!holds) reportFailedCheck(function, line, text, kStatusSuccess);
  return holds;
}

// The text is spelled from the condition itself, as VANDREL_CHECK spells it,
// so that the log reads the same as the open-coded check.
#define VANDREL_CONDITION_TEXT(condition) #condition
int passStatus(int status, const char *function, int line) {
  if (status != kStatusSuccess) {
    reportFailedCheck(function, line,
                      VANDREL_CONDITION_TEXT(status == kStatusSuccess), status);
  }
  return status;
}
#undef VANDREL_CONDITION_TEXT

}  // namespace vandrel
