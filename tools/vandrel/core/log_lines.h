// SPDX-License-Identifier: MIT
// Turning the library's log messages into text and whole lines.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>
#include <vector>

namespace vandrel::cli {

// Formats one message with its argument list. The list is copied before use,
// so the caller's list stays untouched; a message of any length comes back
// whole.
std::string formatMessage(const char *format, va_list args);

// Collects message text and hands out whole lines. The library sends some
// messages without a line end ("Mass Erasing..." and, later, "Success!\n"),
// so text is kept until its line is complete.
// How a log message is shown, by its text alone (what happened comes from
// the events): an error report (check lines and system errors, which
// --quiet still shows, on stderr), or one block's line (shown with
// --verbose only).
bool isErrorMessage(std::string_view message);
bool isSendDataMessage(std::string_view message);

class LineAssembler {
 public:
  // Appends text; returns the lines it completed, without their line ends.
  std::vector<std::string> append(std::string_view text);
  // The text of the line not yet complete.
  const std::string &partial() const { return partial_; }
  // Ends the partial line, if any, and returns it.
  std::vector<std::string> flush();

 private:
  std::string partial_;
};

}  // namespace vandrel::cli
