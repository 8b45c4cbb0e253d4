// SPDX-License-Identifier: MIT
#include "core/log_lines.h"

#include <cstdio>

namespace vandrel::cli {

std::string formatMessage(const char *format, va_list args) {
  if (format == nullptr) return {};
  char small[512];
  va_list first;
  va_copy(first, args);
  const int length = std::vsnprintf(small, sizeof small, format, first);
  va_end(first);
  if (length < 0) return format;  // an encoding error: show the bare format
  if (static_cast<size_t>(length) < sizeof small) {
    return std::string(small, static_cast<size_t>(length));
  }
  std::string text(static_cast<size_t>(length) + 1, '\0');
  va_list second;
  va_copy(second, args);
  std::vsnprintf(text.data(), text.size(), format, second);
  va_end(second);
  text.resize(static_cast<size_t>(length));
  return text;
}

std::vector<std::string> LineAssembler::append(std::string_view text) {
  std::vector<std::string> lines;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(std::move(partial_));
      partial_.clear();
    } else {
      partial_.push_back(c);
    }
  }
  return lines;
}

std::vector<std::string> LineAssembler::flush() {
  std::vector<std::string> lines;
  if (!partial_.empty()) {
    lines.push_back(std::move(partial_));
    partial_.clear();
  }
  return lines;
}

bool isSendDataMessage(std::string_view message) {
  return message.starts_with("-> sendData:");
}

bool isErrorMessage(std::string_view message) {
  for (std::string_view prefix :
       {"Assertion Failed at ", "Error ", "### ", "Can't open file ",
        "expected version ", "got unrecognized trash", "DCO calibration - ",
        "no entry "}) {
    if (message.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace vandrel::cli
