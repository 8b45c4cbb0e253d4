// SPDX-License-Identifier: MIT
// One run of the vandrel client in its own process, its standard output and
// error read by the test: on a pipe, as in CI, or on a pseudo-terminal of
// its own, as at a console. The process is a ChildProcess: killed and reaped
// when the object goes, if the test has not ended it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace vandrel::test {

class CliProcess {
 public:
  // kPipe: stdout and stderr on one pipe, in the order written;
  // kSeparatePipes: a pipe each, output() and errors() apart.
  enum class Output { kPipe, kSeparatePipes, kTerminal };

  // Runs kCliPath with `args` and VANDREL_REGISTRY=registry. On a pipe its
  // standard input is /dev/null; on a terminal (160 columns) the terminal is
  // its standard input too and it leads the terminal's session.
  CliProcess(const std::vector<std::string> &args, const std::string &registry,
             Output output = Output::kPipe);
  CliProcess(const CliProcess &) = delete;
  CliProcess &operator=(const CliProcess &) = delete;

  bool started() const { return child_.started(); }
  pid_t pid() const { return child_.pid(); }

  // Reads until `done` holds for the output, or the output contains `text`;
  // false when the output ends or the time is up first.
  bool readUntil(const std::function<bool(const std::string &)> &done,
                 std::chrono::seconds limit);
  bool readUntil(const std::string &text, std::chrono::seconds limit);
  // Types on the terminal's keyboard.
  bool type(const std::string &keys);
  // Reads to the end of the output and reaps the process: its exit status,
  // 128 + the signal that ended it, or nullopt when that takes longer than
  // `limit`.
  std::optional<int> finish(std::chrono::seconds limit);

  // Every byte read, as it came (stdout alone with kSeparatePipes).
  const std::string &output() const { return child_.output(); }
  // What stderr brought, with kSeparatePipes.
  const std::string &errors() const { return child_.errors(); }
  // The output with a terminal's CR LF line ends turned back into the
  // program's LF.
  std::string terminalText() const;
  // The last line of the output, without its line end.
  std::string finalLine() const;

 private:
  ChildProcess child_;
};

}  // namespace vandrel::test
