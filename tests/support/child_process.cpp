// SPDX-License-Identifier: MIT
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

extern char **environ;

namespace vandrel::test {

namespace {

// The test's environment with the launch's changes, as execve takes it.
std::vector<std::string> childEnvironment(
    const std::vector<std::pair<std::string, std::optional<std::string>>>
        &changes) {
  std::vector<std::string> entries;
  for (char **entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const bool changed =
        std::any_of(changes.begin(), changes.end(), [&text](const auto &c) {
          return text.compare(0, c.first.size() + 1, c.first + "=") == 0;
        });
    if (!changed) entries.push_back(text);
  }
  for (const auto &[name, value] : changes) {
    if (value) entries.push_back(name + "=" + *value);
  }
  return entries;
}

// A name without a slash is looked up on PATH, as a shell would; done before
// the fork, so that the child only calls execve.
std::string programPath(const std::string &name) {
  if (name.find('/') != std::string::npos) return name;
  const char *path = getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    const size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string dir = dirs.substr(start, end - start);
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return name;
}

std::vector<char *> pointers(std::vector<std::string> &strings) {
  std::vector<char *> result;
  for (std::string &s : strings) result.push_back(s.data());
  result.push_back(nullptr);
  return result;
}

void closeIfOpen(int &fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

ChildProcess::ChildProcess(const Launch &launch) {
  if (launch.argv.empty()) return;
  // Everything the child needs is built before the fork: after it, only
  // async-signal-safe calls are made.
  std::vector<std::string> args = launch.argv;
  const std::string program = programPath(args[0]);
  std::vector<std::string> env = childEnvironment(launch.env);
  std::vector<char *> argv = pointers(args);
  std::vector<char *> envp = pointers(env);

  if (launch.streams == Streams::kTerminal) {
    winsize size{};
    size.ws_row = 40;
    size.ws_col = 160;
    int fd = -1;
    pid_ = forkpty(&fd, nullptr, nullptr, &size);
    if (pid_ == 0) {
      execve(program.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    terminal_ = true;
    output_ = Stream{fd, fd >= 0, {}};
    return;
  }

  int out[2] = {-1, -1};
  int err[2] = {-1, -1};
  int in[2] = {-1, -1};
  const bool separate = launch.streams == Streams::kSeparatePipes;
  const bool withInput = launch.streams == Streams::kInputAndOutputPipes;
  if (pipe2(out, O_CLOEXEC) != 0 || (separate && pipe2(err, O_CLOEXEC) != 0) ||
      (withInput && pipe2(in, O_CLOEXEC) != 0)) {
    for (int *fds : {out, err, in}) {
      closeIfOpen(fds[0]);
      closeIfOpen(fds[1]);
    }
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    dup2(out[1], STDOUT_FILENO);
    if (launch.streams == Streams::kMergedPipe) dup2(out[1], STDERR_FILENO);
    if (separate) dup2(err[1], STDERR_FILENO);
    if (withInput) {
      dup2(in[0], STDIN_FILENO);
    } else {
      const int devNull = open("/dev/null", O_RDONLY);
      if (devNull >= 0) dup2(devNull, STDIN_FILENO);
    }
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  closeIfOpen(out[1]);
  closeIfOpen(err[1]);
  closeIfOpen(in[0]);
  output_ = Stream{out[0], out[0] >= 0, {}};
  errors_ = Stream{err[0], err[0] >= 0, {}};
  input_ = in[1];
  if (pid_ < 0) {
    closeIfOpen(output_.fd);
    closeIfOpen(errors_.fd);
    closeIfOpen(input_);
    output_.open = errors_.open = false;
  }
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !waitStatus_) {
    kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  closeIfOpen(output_.fd);
  closeIfOpen(errors_.fd);
  closeIfOpen(input_);
}

bool ChildProcess::readUntil(
    const std::function<bool(const std::string &)> &done,
    Clock::time_point deadline) {
  while (!done(output_.text)) {
    if (!readSome(deadline)) return false;
  }
  return true;
}

bool ChildProcess::readToEnd(Clock::time_point deadline) {
  while (readSome(deadline)) {
  }
  return !output_.open && !errors_.open;
}

// A pipe ends with 0 once the writer is gone, a terminal with EIO once its
// far side is closed: both are the end of that stream. The descriptor stays
// open until the end (a terminal is also the child's input).
bool ChildProcess::readSome(Clock::time_point deadline) {
  if (!output_.open && !errors_.open) return false;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - Clock::now())
                        .count();
  if (left <= 0) return false;
  pollfd fds[2] = {{output_.open ? output_.fd : -1, POLLIN, 0},
                   {errors_.open ? errors_.fd : -1, POLLIN, 0}};
  // Short polls, so that the deadline is looked at again.
  const int ready = poll(fds, 2, static_cast<int>(std::min<long>(left, 200)));
  if (ready < 0 && errno == EINTR) return true;
  if (ready < 0) return false;
  Stream *streams[2] = {&output_, &errors_};
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || fds[i].revents == 0) continue;
    char buffer[4096];
    const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) {
      streams[i]->open = false;
      continue;
    }
    streams[i]->text.append(buffer, static_cast<size_t>(got));
  }
  return true;
}

bool ChildProcess::writeInput(const std::string &bytes) {
  const int fd = terminal_ ? output_.fd : input_;
  if (fd < 0) return false;
  return write(fd, bytes.data(), bytes.size()) ==
         static_cast<ssize_t>(bytes.size());
}

void ChildProcess::closeInput() { closeIfOpen(input_); }

bool ChildProcess::running() {
  if (pid_ <= 0 || waitStatus_) return false;
  int status = 0;
  const pid_t reaped = waitpid(pid_, &status, WNOHANG);
  if (reaped == pid_) {
    waitStatus_ = status;
    return false;
  }
  return reaped == 0;
}

bool ChildProcess::wait(Clock::time_point deadline) {
  while (running()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return waitStatus_.has_value();
}

void ChildProcess::stop(int signal, std::chrono::milliseconds grace) {
  if (!running()) return;
  kill(pid_, signal);
  if (wait(Clock::now() + grace)) return;
  kill(pid_, SIGKILL);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  waitStatus_ = status;
}

void ChildProcess::signal(int signal) const {
  if (pid_ > 0 && !waitStatus_) kill(pid_, signal);
}

ProgramRun runProgram(const std::vector<std::string> &argv,
                      std::chrono::seconds limit) {
  ChildProcess child({argv, ChildProcess::Streams::kMergedPipe, {}});
  const auto deadline = ChildProcess::Clock::now() + limit;
  if (!child.started() || !child.readToEnd(deadline) || !child.wait(deadline)) {
    child.stop(SIGKILL, std::chrono::milliseconds(0));
    return {child.output(), std::nullopt};
  }
  return {child.output(), child.exitCode()};
}

std::optional<int> ChildProcess::exitCode() const {
  if (!waitStatus_) return std::nullopt;
  if (WIFSIGNALED(*waitStatus_)) return 128 + WTERMSIG(*waitStatus_);
  return WEXITSTATUS(*waitStatus_);
}

}  // namespace vandrel::test
