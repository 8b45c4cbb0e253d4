// SPDX-License-Identifier: MIT
#include "support/cli_process.h"

#include "support/paths.h"

namespace vandrel::test {

namespace {

ChildProcess::Launch cliLaunch(const std::vector<std::string> &args,
                               const std::string &registry,
                               CliProcess::Output output) {
  ChildProcess::Launch launch;
  launch.argv.push_back(kCliPath);
  launch.argv.insert(launch.argv.end(), args.begin(), args.end());
  switch (output) {
    case CliProcess::Output::kPipe:
      launch.streams = ChildProcess::Streams::kMergedPipe;
      break;
    case CliProcess::Output::kSeparatePipes:
      launch.streams = ChildProcess::Streams::kSeparatePipes;
      break;
    case CliProcess::Output::kTerminal:
      launch.streams = ChildProcess::Streams::kTerminal;
      break;
  }
  launch.env = {{"VANDREL_REGISTRY", registry}};
  return launch;
}

}  // namespace

CliProcess::CliProcess(const std::vector<std::string> &args,
                       const std::string &registry, Output output)
    : child_(cliLaunch(args, registry, output)) {}

bool CliProcess::readUntil(const std::function<bool(const std::string &)> &done,
                           std::chrono::seconds limit) {
  return child_.readUntil(done, ChildProcess::Clock::now() + limit);
}

bool CliProcess::readUntil(const std::string &text,
                           std::chrono::seconds limit) {
  return readUntil(
      [&text](const std::string &output) {
        return output.find(text) != std::string::npos;
      },
      limit);
}

bool CliProcess::type(const std::string &keys) {
  return child_.writeInput(keys);
}

std::optional<int> CliProcess::finish(std::chrono::seconds limit) {
  const auto deadline = ChildProcess::Clock::now() + limit;
  if (!child_.readToEnd(deadline) || !child_.wait(deadline)) {
    return std::nullopt;
  }
  return child_.exitCode();
}

std::string CliProcess::terminalText() const {
  const std::string &output = child_.output();
  std::string text;
  for (size_t i = 0; i < output.size(); ++i) {
    if (output[i] == '\r' && i + 1 < output.size() && output[i + 1] == '\n') {
      continue;
    }
    text.push_back(output[i]);
  }
  return text;
}

std::string CliProcess::finalLine() const {
  std::string text = child_.output();
  while (!text.empty() && text.back() == '\n') text.pop_back();
  const size_t newline = text.rfind('\n');
  return newline == std::string::npos ? text : text.substr(newline + 1);
}

}  // namespace vandrel::test
