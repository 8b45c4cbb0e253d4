#include "driver/log.h"

#include "util/export.h"

extern "C" {
ProgressCallback gProgressCallback = nullptr;
LogCallback gLogCallback = nullptr;
void *gCallbackContext = nullptr;
}

// The va_list of this very call goes to the callback; on every ABI that the
// library targets it is passed by reference to the first unnamed argument, so
// the callback sees the list positioned after the format.
VANDREL_EXPORT void logMessage(const char *format, ...) {
  if (gLogCallback == nullptr) return;
  va_list args;
  va_start(args, format);
  gLogCallback(format, args, gCallbackContext);
  va_end(args);
}

VANDREL_EXPORT void reportProgress(int percent) {
  if (gProgressCallback == nullptr) return;
  gProgressCallback(percent, gCallbackContext);
}

VANDREL_EXPORT void VandrelSetCallbacks(ProgressCallback progressCallback,
                                        LogCallback logCallback,
                                        void *context) {
  gProgressCallback = progressCallback;
  gLogCallback = logCallback;
  gCallbackContext = context;
}
