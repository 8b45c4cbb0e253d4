#include "support/cli_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "support/paths.h"

namespace vandrel::test {

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void execCli(const std::vector<std::string> &args,
                          const std::string &registry) {
  setenv("VANDREL_REGISTRY", registry.c_str(), 1);
  std::vector<std::string> strings{kCliPath};
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (std::string &s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  _exit(127);
}

}  // namespace

CliProcess::CliProcess(const std::vector<std::string> &args,
                       const std::string &registry, Output output) {
  if (output == Output::kTerminal) {
    winsize size{};
    size.ws_row = 40;
    size.ws_col = 160;  // wide enough for the step's name
    pid_ = forkpty(&fd_, nullptr, nullptr, &size);
    if (pid_ == 0) execCli(args, registry);
    return;
  }
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(out[1], STDERR_FILENO);
    const int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, STDIN_FILENO);
    execCli(args, registry);
  }
  close(out[1]);
  fd_ = out[0];
}

CliProcess::~CliProcess() {
  if (pid_ > 0 && !exited_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (fd_ >= 0) close(fd_);
}

bool CliProcess::readUntil(const std::function<bool(const std::string &)> &done,
                           std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  while (!done(output_)) {
    if (!readSome(deadline)) return false;
  }
  return true;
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
  return write(fd_, keys.data(), keys.size()) ==
         static_cast<ssize_t>(keys.size());
}

std::optional<int> CliProcess::finish(std::chrono::seconds limit) {
  const auto deadline = Clock::now() + limit;
  while (readSome(deadline)) {
  }
  if (Clock::now() >= deadline) return std::nullopt;
  int status = 0;
  if (waitpid(pid_, &status, 0) != pid_) return std::nullopt;
  exited_ = true;
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

std::string CliProcess::terminalText() const {
  std::string text;
  for (size_t i = 0; i < output_.size(); ++i) {
    if (output_[i] == '\r' && i + 1 < output_.size() &&
        output_[i + 1] == '\n') {
      continue;
    }
    text.push_back(output_[i]);
  }
  return text;
}

std::string CliProcess::finalLine() const {
  std::string text = output_;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  const size_t newline = text.rfind('\n');
  return newline == std::string::npos ? text : text.substr(newline + 1);
}

// A pipe ends with 0 once the writer is gone, a terminal with EIO once its
// far side is closed: both are the end of the output.
bool CliProcess::readSome(Clock::time_point deadline) {
  if (fd_ < 0) return false;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - Clock::now())
                        .count();
  if (left <= 0) return false;
  pollfd p{fd_, POLLIN, 0};
  const int ready = poll(&p, 1, static_cast<int>(std::min<long>(left, 200)));
  if (ready < 0 && errno == EINTR) return true;
  if (ready < 0) return false;
  if (ready == 0) return true;  // look at the deadline again
  char buffer[4096];
  const ssize_t got = read(fd_, buffer, sizeof buffer);
  if (got < 0 && errno == EINTR) return true;
  if (got <= 0) return false;
  output_.append(buffer, static_cast<size_t>(got));
  return true;
}

}  // namespace vandrel::test
