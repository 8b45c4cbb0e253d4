#include "util/check.h"

#include "Vandrel.h"

namespace vandrel {

bool checkCondition(bool holds, const char *function, int line,
                    const char *text) {
  if (!holds) {
    logMessage("Assertion Failed at %s():%d \"%s\"\n", function, line, text);
  }
  return holds;
}

// The text is spelled from the condition itself, as VANDREL_CHECK spells it,
// so that the log reads the same as the open-coded check.
#define VANDREL_CONDITION_TEXT(condition) #condition
int passStatus(int status, const char *function, int line) {
  checkCondition(status == kStatusSuccess, function, line,
                 VANDREL_CONDITION_TEXT(status == kStatusSuccess));
  return status;
}
#undef VANDREL_CONDITION_TEXT

}  // namespace vandrel
