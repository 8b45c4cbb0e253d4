// SPDX-License-Identifier: MIT
// Runs a host tool the way a library that may run as root must: found in the
// system's fixed folders only, never on PATH; with a clean environment, no
// input, its error output discarded and no other descriptor of the caller's;
// and ended when it takes too long.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace vandrel::platform {

// The folders searched for the tool, in order: the system's own, or only
// the folder named by VANDREL_TOOL_DIR when it is set (for tests, which keep
// a stand-in tool there; a process running set-user-ID ignores it).
std::vector<std::string> toolFolders();

struct ToolResult {
  bool ran = false;     // found and started
  bool exited = false;  // exited on its own within the bound
  int exitCode = -1;    // its exit code when it exited
  std::string output;   // its standard output, at most `maxOutput` bytes
};

// Runs `name` with `arguments`, waits at most `limit` for it to end, and
// kills it (SIGKILL) when it has not. Works whatever the caller did with
// SIGCHLD: an ignored SIGCHLD lets the kernel reap children itself, so it is
// set to the default for the run and put back after it.
ToolResult runTool(const std::string &name,
                   const std::vector<std::string> &arguments,
                   std::chrono::milliseconds limit, size_t maxOutput);

}  // namespace vandrel::platform
