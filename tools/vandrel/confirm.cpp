// SPDX-License-Identifier: MIT
#include "confirm.h"

#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>

#include "interrupt.h"

namespace vandrel::cli {

Answer askYesNo(const std::string &question, std::chrono::seconds bound) {
  if (isatty(STDIN_FILENO) != 1 || isatty(STDERR_FILENO) != 1) {
    return Answer::kNoTerminal;
  }
  std::fflush(stdout);
  std::fprintf(stderr, "%s [y/N] ", question.c_str());
  std::fflush(stderr);
  // Read with a bound, a byte at a time, so that nothing past the line is
  // taken from the terminal and a stop signal is seen within a slice.
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + bound;
  std::string line;
  while (true) {
    if (pendingStopSignal() != 0) {
      std::fputc('\n', stderr);
      return Answer::kStopped;
    }
    if (Clock::now() >= end) {
      std::fputc('\n', stderr);
      return Answer::kNoAnswer;
    }
    pollfd in{STDIN_FILENO, POLLIN, 0};
    const int ready = poll(&in, 1, 200);
    if (ready < 0 && errno != EINTR) return Answer::kNo;
    if (ready <= 0) continue;
    char c = 0;
    const ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Answer::kNo;  // end of input: no
    if (c == '\n') break;
    if (line.size() < 16) {
      line += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) {
    line.pop_back();
  }
  return line == "y" || line == "yes" ? Answer::kYes : Answer::kNo;
}

}  // namespace vandrel::cli
