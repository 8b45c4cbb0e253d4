// SPDX-License-Identifier: MIT
#include "support/log_capture.h"

#include <algorithm>
#include <cstdio>

#include "driver/log.h"

namespace vandrel::test {

namespace {
constexpr std::string_view kCheckHead = "Assertion Failed at ";
}  // namespace

std::string formatLogMessage(const char *format, va_list args) {
  va_list measure;
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  va_list copy;
  va_copy(copy, args);
  std::vsnprintf(text.data(), text.size() + 1, format, copy);
  va_end(copy);
  return text;
}

std::string trailEntry(std::string_view message) {
  if (!message.starts_with(kCheckHead)) return std::string(message);
  const size_t call = message.find("():", kCheckHead.size());
  const size_t open = message.find(" \"", call);
  const size_t close = message.rfind('"');
  if (call == std::string_view::npos || open == std::string_view::npos ||
      close <= open + 1) {
    return "malformed check line: " + std::string(message);
  }
  return std::string(
             message.substr(kCheckHead.size(), call - kCheckHead.size())) +
         ": " + std::string(message.substr(open + 2, close - open - 2));
}

std::vector<std::string> trailOf(const std::vector<std::string> &messages) {
  std::vector<std::string> trail;
  for (const std::string &message : messages) {
    trail.push_back(trailEntry(message));
  }
  return trail;
}

std::vector<std::string> checksOf(const std::vector<std::string> &messages) {
  std::vector<std::string> checks;
  for (const std::string &message : messages) {
    if (message.starts_with(kCheckHead)) checks.push_back(trailEntry(message));
  }
  return checks;
}

LogCapture::LogCapture(Install install) : installed_(install == Install::kNow) {
  if (!installed_) return;
  gLogCallback = &LogCapture::onLog;
  gProgressCallback = &LogCapture::onProgress;
  gCallbackContext = this;
}

LogCapture::~LogCapture() {
  if (!installed_) return;
  gLogCallback = nullptr;
  gProgressCallback = nullptr;
  gCallbackContext = nullptr;
}

void LogCapture::onLog(const char *format, va_list args, void *context) {
  static_cast<LogCapture *>(context)->messages_.push_back(
      formatLogMessage(format, args));
}

void LogCapture::onProgress(int percent, void *context) {
  static_cast<LogCapture *>(context)->progress_.push_back(percent);
}

void LogCapture::clear() {
  messages_.clear();
  progress_.clear();
}

bool LogCapture::hasMessage(const std::string &message) const {
  return std::find(messages_.begin(), messages_.end(), message) !=
         messages_.end();
}

bool LogCapture::hasCheck(const std::string &function,
                          const std::string &text) const {
  const std::vector<std::string> all = checks();
  return std::find(all.begin(), all.end(), function + ": " + text) != all.end();
}

}  // namespace vandrel::test
