// Collects the library's log messages, formatted, for the serial-link tests.
// Install it in SetUp and remove it in TearDown: the callback is process-wide.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "driver/log.h"

namespace serial_test {

class LogCapture {
 public:
  void install() {
    lines.clear();
    gLogCallback = &LogCapture::collect;
    gCallbackContext = this;
  }
  static void remove() {
    gLogCallback = nullptr;
    gCallbackContext = nullptr;
  }

  std::vector<std::string> lines;

 private:
  static void collect(const char *format, va_list args, void *context) {
    va_list measure;
    va_copy(measure, args);
    const int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    static_cast<LogCapture *>(context)->lines.push_back(text);
  }
};

}  // namespace serial_test
