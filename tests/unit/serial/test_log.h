// Collects the library's log messages, formatted, for the serial-link tests.
// Install it in SetUp and remove it in TearDown: the callback is process-wide.
#pragma once

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "driver/log.h"

namespace serial_test {

// True when line is the logged check of `text` in `function`, from any line
// of the source: "Assertion Failed at <function>():<line> \"<text>\"\n".
// (Matched by hand: std::regex trips GCC 12's warnings in sanitizer builds.)
inline bool isCheckLine(std::string_view line, std::string_view function,
                        std::string_view text) {
  const std::string head =
      "Assertion Failed at " + std::string(function) + "():";
  if (!line.starts_with(head)) return false;
  line.remove_prefix(head.size());
  size_t digits = 0;
  while (digits < line.size() &&
         std::isdigit(static_cast<unsigned char>(line[digits]))) {
    ++digits;
  }
  if (digits == 0) return false;
  line.remove_prefix(digits);
  return line == " \"" + std::string(text) + "\"\n";
}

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
