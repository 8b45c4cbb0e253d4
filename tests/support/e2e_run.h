// SPDX-License-Identifier: MIT
// Runs vandrel-e2e-client once, as its own process, and parses its record
// (see tests/e2e/client/main.cpp for the record's lines).
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vandrel::test {

struct ClientRecord {
  bool finished = false;  // exited on its own within the time bound
  int exitCode = -1;      // exit code, or 128 + signal
  std::optional<int> status;
  std::vector<std::string> logs;  // formatted messages, unescaped
  std::vector<int> progress;
  std::vector<std::string> stdoutLines;  // the library's own output lines
  std::set<int> fdsBefore, fdsAfter;
  std::vector<std::string> leakedTargets;  // what each new descriptor names
  std::optional<bool> ttyRestored;         // absent: device not opened
  std::vector<std::string> ttyDiffs;
  bool contextMismatch = false;
  std::string rawStdout, rawStderr;

  // "Function: text" for every logged check, in order.
  std::vector<std::string> checks() const;
  // How many times the exact message was logged.
  int count(const std::string &message) const;
  // Everything, for failure messages.
  std::string dump() const;
};

// Runs the client with VANDREL_REGISTRY=registryDir and the given arguments,
// ending it with SIGKILL if it runs longer than timeoutSeconds. An empty
// registryDir leaves VANDREL_REGISTRY unset.
ClientRecord runE2eClient(const std::vector<std::string> &args,
                          const std::string &registryDir,
                          int timeoutSeconds = 60);

// Something to do in the middle of a call: `action` runs once, as soon as
// the client has logged a message that starts with `message` (a message
// without control characters), while the library goes on.
struct LogHook {
  std::string message;
  std::function<void()> action;
};
ClientRecord runE2eClient(const std::vector<std::string> &args,
                          const std::string &registryDir, int timeoutSeconds,
                          const LogHook &hook);

}  // namespace vandrel::test
