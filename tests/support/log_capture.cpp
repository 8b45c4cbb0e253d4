#include "support/log_capture.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "driver/log.h"

namespace vandrel::test {

namespace {
constexpr std::string_view kCheckHead = "Assertion Failed at ";
}  // namespace

std::string FormatLogMessage(const char *format, va_list args) {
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

std::string WithoutLineNumber(std::string text) {
  if (!text.starts_with(kCheckHead)) return text;
  const size_t digits = text.find("():") + 3;
  const size_t end = text.find(' ', digits);
  return text.replace(digits, end - digits, "N");
}

bool IsCheckLine(std::string_view line, std::string_view function,
                 std::string_view text) {
  const std::string head =
      std::string(kCheckHead) + std::string(function) + "():";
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

LogCapture::LogCapture(Lines lines, Install install)
    : lines_(lines), installed_(install == Install::kNow) {
  if (!installed_) return;
  gLogCallback = &LogCapture::OnLog;
  gProgressCallback = &LogCapture::OnProgress;
  gCallbackContext = this;
}

LogCapture::~LogCapture() {
  if (!installed_) return;
  gLogCallback = nullptr;
  gProgressCallback = nullptr;
  gCallbackContext = nullptr;
}

void LogCapture::OnLog(const char *format, va_list args, void *context) {
  auto *self = static_cast<LogCapture *>(context);
  std::string text = FormatLogMessage(format, args);
  if (self->lines_ == Lines::kWithoutLineNumbers) {
    text = WithoutLineNumber(std::move(text));
  }
  self->messages_.push_back(std::move(text));
}

void LogCapture::OnProgress(int percent, void *context) {
  static_cast<LogCapture *>(context)->progress_.push_back(percent);
}

void LogCapture::Clear() {
  messages_.clear();
  progress_.clear();
}

bool LogCapture::HasMessage(const std::string &message) const {
  return std::find(messages_.begin(), messages_.end(), message) !=
         messages_.end();
}

bool LogCapture::HasCheck(const std::string &function,
                          const std::string &text) const {
  return std::any_of(messages_.begin(), messages_.end(),
                     [&](const std::string &message) {
                       return IsCheckLine(message, function, text);
                     });
}

size_t LogCapture::CheckCount() const {
  return static_cast<size_t>(std::count_if(
      messages_.begin(), messages_.end(), [](const std::string &message) {
        return message.starts_with(kCheckHead);
      }));
}

}  // namespace vandrel::test
