// SPDX-License-Identifier: MIT
#include "support/e2e_run.h"

#include <signal.h>

#include <chrono>
#include <sstream>

#include "support/child_process.h"
#include "support/log_capture.h"
#include "support/paths.h"

namespace vandrel::test {
namespace {

std::string unescape(const std::string &text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char next = text[++i];
    switch (next) {
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'x':
        if (i + 2 < text.size()) {
          out +=
              static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
          i += 2;
        }
        break;
      default:
        out += next;
    }
  }
  return out;
}

std::set<int> parseNumbers(const std::string &text) {
  std::set<int> numbers;
  std::istringstream in(text);
  int n;
  while (in >> n) numbers.insert(n);
  return numbers;
}

bool startsWith(const std::string &line, const std::string &tag,
                std::string &rest) {
  if (line.compare(0, tag.size(), tag) != 0) return false;
  rest = line.substr(tag.size());
  return true;
}

void parse(ClientRecord &record) {
  std::istringstream in(record.rawStdout);
  std::string line, rest;
  while (std::getline(in, line)) {
    if (startsWith(line, "log ", rest)) {
      record.logs.push_back(unescape(rest));
    } else if (startsWith(line, "progress ", rest)) {
      record.progress.push_back(std::stoi(rest));
    } else if (startsWith(line, "status ", rest)) {
      record.status = std::stoi(rest);
    } else if (startsWith(line, "fds-before", rest)) {
      record.fdsBefore = parseNumbers(rest);
    } else if (startsWith(line, "fds-after", rest)) {
      record.fdsAfter = parseNumbers(rest);
    } else if (startsWith(line, "fd ", rest)) {
      record.leakedTargets.push_back(rest);
    } else if (startsWith(line, "tty-restored ", rest)) {
      record.ttyRestored = rest == "1";
    } else if (startsWith(line, "tty-diff ", rest)) {
      record.ttyDiffs.push_back(rest);
    } else if (line == "context-mismatch") {
      record.contextMismatch = true;
    } else {
      record.stdoutLines.push_back(line);
    }
  }
}

}  // namespace

std::vector<std::string> ClientRecord::checks() const { return checksOf(logs); }

int ClientRecord::count(const std::string &message) const {
  int n = 0;
  for (const std::string &line : logs) n += line == message;
  return n;
}

std::string ClientRecord::dump() const {
  return "client exit " + std::to_string(exitCode) +
         (finished ? "" : " (killed: time bound)") + "\n--- stdout:\n" +
         rawStdout + "--- stderr:\n" + rawStderr;
}

ClientRecord runE2eClient(const std::vector<std::string> &args,
                          const std::string &registryDir, int timeoutSeconds) {
  return runE2eClient(args, registryDir, timeoutSeconds, LogHook{});
}

ClientRecord runE2eClient(const std::vector<std::string> &args,
                          const std::string &registryDir, int timeoutSeconds,
                          const LogHook &hook) {
  ClientRecord record;
  if (kE2eClientPath[0] == '\0') {
    record.rawStderr = "vandrel-e2e-client is not built";
    return record;
  }
  ChildProcess::Launch launch;
  launch.argv.push_back(kE2eClientPath);
  launch.argv.insert(launch.argv.end(), args.begin(), args.end());
  launch.streams = ChildProcess::Streams::kSeparatePipes;
  launch.env = {{"VANDREL_REGISTRY", registryDir.empty()
                                         ? std::nullopt
                                         : std::optional(registryDir)}};
  ChildProcess child(launch);
  if (!child.started()) return record;

  const auto deadline =
      ChildProcess::Clock::now() + std::chrono::seconds(timeoutSeconds);
  if (hook.action) {
    const std::string line = "\nlog " + hook.message;
    if (child.readUntil(
            [&line](const std::string &out) {
              return out.find(line) != std::string::npos;
            },
            deadline)) {
      hook.action();
    }
  }
  record.finished = child.readToEnd(deadline) && child.wait(deadline);
  if (!record.finished) child.stop(SIGKILL, std::chrono::milliseconds(0));
  record.exitCode = child.exitCode().value_or(-1);
  record.rawStdout = child.output();
  record.rawStderr = child.errors();
  parse(record);
  return record;
}

}  // namespace vandrel::test
