// SPDX-License-Identifier: MIT
#include "driver/log.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "util/export.h"
#include "util/waits.h"

extern "C" {
ProgressCallback gProgressCallback = nullptr;
LogCallback gLogCallback = nullptr;
void *gCallbackContext = nullptr;
}

namespace {

// How long a line may wait for standard output to take it.
constexpr auto kStdoutWait = std::chrono::milliseconds(100);

// Writes text to standard output unless it cannot take it within the wait;
// false when it was dropped.
bool writeStdout(const std::string &text) {
  short revents = 0;
  const int ready =
      vandrel::pollUntil(STDOUT_FILENO, POLLOUT,
                         vandrel::WaitClock::now() + kStdoutWait, &revents);
  // Room for a short line: a pipe that polls writable has a whole page free.
  // A pipe without reader (POLLERR) would answer the write with SIGPIPE.
  if (ready <= 0 || (revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
    return false;
  }
  fputs(text.c_str(), stdout);
  fflush(stdout);
  return true;
}

}  // namespace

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

namespace vandrel::driver {

void logTo(LogCallback callback, void *context, const char *format, ...) {
  va_list args;
  va_start(args, format);
  if (callback != nullptr) callback(format, args, context);
  va_end(args);
}

void printLine(LogCallback callback, void *context, const char *format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int length = vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string line;
  if (length > 0) {
    line.resize(static_cast<size_t>(length) + 1);
    vsnprintf(line.data(), line.size(), format, again);
    line.pop_back();
  }
  va_end(again);
  if (line.empty()) return;
  if (!writeStdout(line)) {
    logTo(callback, context,
          "Standard output cannot take a line now; dropped: %s", line.c_str());
  }
}

}  // namespace vandrel::driver
