// Keeps what the library hands to its log and progress callbacks, formatted,
// for tests that check what a step logs and reports.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>
#include <vector>

namespace vandrel::test {

// One log callback's message, formatted whatever its length; `args` itself
// is left for the caller.
std::string FormatLogMessage(const char *format, va_list args);

// "Assertion Failed at f():123 ..." becomes "Assertion Failed at f():N ...",
// for tests that compare whole messages: line numbers are not part of the
// interface. Other messages come back unchanged.
std::string WithoutLineNumber(std::string text);

// True when line is the logged check of `text` in `function`, from any line
// of the source: "Assertion Failed at <function>():<line> \"<text>\"\n".
// (Matched by hand: std::regex trips GCC 12's warnings in sanitizer builds.)
bool IsCheckLine(std::string_view line, std::string_view function,
                 std::string_view text);

class LogCapture {
 public:
  enum class Lines { kAsLogged, kWithoutLineNumbers };
  enum class Install { kNow, kByCaller };

  // kNow makes this capture the callbacks and context of the process at once
  // and removes them again when it goes. kByCaller is for a test that hands
  // OnLog, OnProgress and the capture to a run itself.
  explicit LogCapture(Lines lines = Lines::kAsLogged,
                      Install install = Install::kNow);
  ~LogCapture();
  LogCapture(const LogCapture &) = delete;
  LogCapture &operator=(const LogCapture &) = delete;

  static void OnLog(const char *format, va_list args, void *context);
  static void OnProgress(int percent, void *context);

  const std::vector<std::string> &messages() const { return messages_; }
  const std::vector<int> &progress() const { return progress_; }
  // Forgets what came so far: messages and progress, or messages alone.
  void Clear();
  void ClearMessages() { messages_.clear(); }

  bool HasMessage(const std::string &message) const;
  // Whether a logged check of `function` with exactly `text` was logged
  // (on messages kept as logged).
  bool HasCheck(const std::string &function, const std::string &text) const;
  // The number of logged checks of any kind.
  size_t CheckCount() const;

 private:
  Lines lines_;
  bool installed_;
  std::vector<std::string> messages_;
  std::vector<int> progress_;
};

}  // namespace vandrel::test
