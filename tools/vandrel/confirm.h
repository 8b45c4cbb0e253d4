// SPDX-License-Identifier: MIT
// Asking the user before a step that may cost the MCU its flash: a y/N
// question on the terminal, where there is one.
#pragma once

#include <chrono>
#include <string>

namespace vandrel::cli {

enum class Answer {
  kYes,
  kNo,          // "n", an empty line, anything but yes, or end of input
  kNoTerminal,  // standard input or standard error is no terminal
  kStopped,     // a stop signal came while it waited
  kNoAnswer,    // nobody answered within the bound
};

// Writes `question` and " [y/N] " to standard error and reads one line
// from standard input, for at most `bound`. Only "y" or "yes" (any case)
// is a yes. Without a terminal on both it asks nothing.
Answer askYesNo(const std::string &question,
                std::chrono::seconds bound = std::chrono::minutes(5));

}  // namespace vandrel::cli
