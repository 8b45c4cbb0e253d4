// SPDX-License-Identifier: MIT
// Keeps what the library hands to its log and progress callbacks, formatted,
// for tests that check what a step logs and reports.
//
// A test asserts the checks a step logged through their trail: in order, each
// check written "Function: text" (its source line left out: line numbers are
// no part of the interface), every other message as it was logged.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>
#include <vector>

namespace vandrel::test {

// One log callback's message, formatted whatever its length; `args` itself
// is left for the caller.
std::string formatLogMessage(const char *format, va_list args);

// A logged check, "Assertion Failed at f():LINE \"text\"\n", as a trail
// writes it: "f: text". Any other message comes back as it is.
std::string trailEntry(std::string_view message);
// The trail of these messages: every message, checks as trailEntry writes
// them.
std::vector<std::string> trailOf(const std::vector<std::string> &messages);
// The checks alone among these messages, "Function: text", in order.
std::vector<std::string> checksOf(const std::vector<std::string> &messages);

class LogCapture {
 public:
  enum class Install { kNow, kByCaller };

  // kNow makes this capture the callbacks and context of the process at once
  // and removes them again when it goes. kByCaller is for a test that hands
  // onLog, onProgress and the capture to a run itself.
  explicit LogCapture(Install install = Install::kNow);
  ~LogCapture();
  LogCapture(const LogCapture &) = delete;
  LogCapture &operator=(const LogCapture &) = delete;

  static void onLog(const char *format, va_list args, void *context);
  static void onProgress(int percent, void *context);

  // The messages as logged.
  const std::vector<std::string> &messages() const { return messages_; }
  // Every message, the checks written "Function: text".
  std::vector<std::string> trail() const { return trailOf(messages_); }
  // The checks alone, "Function: text", in order.
  std::vector<std::string> checks() const { return checksOf(messages_); }
  const std::vector<int> &progress() const { return progress_; }
  // Forgets what came so far: messages and progress, or messages alone.
  void clear();
  void clearMessages() { messages_.clear(); }

  bool hasMessage(const std::string &message) const;
  // Whether a check of `function` with exactly `text` was logged, anywhere.
  bool hasCheck(const std::string &function, const std::string &text) const;

 private:
  bool installed_;
  std::vector<std::string> messages_;
  std::vector<int> progress_;
};

}  // namespace vandrel::test
