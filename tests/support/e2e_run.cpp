#include "support/e2e_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "support/paths.h"

extern char **environ;

namespace vandrel::test {
namespace {

using Clock = std::chrono::steady_clock;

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

// Ends and reaps the child on every path out of runE2eClient.
struct Child {
  pid_t pid = -1;
  int waitStatus = 0;
  bool reaped = false;
  ~Child() {
    if (pid > 0 && !reaped) {
      kill(pid, SIGKILL);
      while (waitpid(pid, &waitStatus, 0) < 0 && errno == EINTR) {
      }
    }
  }
};

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

std::vector<std::string> ClientRecord::checks() const {
  // "Assertion Failed at FUNCTION():LINE \"TEXT\"\n"
  static const std::string kPrefix = "Assertion Failed at ";
  std::vector<std::string> found;
  for (const std::string &line : logs) {
    if (line.rfind(kPrefix, 0) != 0) continue;
    const size_t call = line.find("():", kPrefix.size());
    const size_t open = line.find(" \"", call);
    const size_t close = line.rfind('"');
    if (call == std::string::npos || open == std::string::npos ||
        close <= open + 1) {
      found.push_back("malformed check line: " + line);
      continue;
    }
    found.push_back(line.substr(kPrefix.size(), call - kPrefix.size()) + ": " +
                    line.substr(open + 2, close - open - 2));
  }
  return found;
}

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
  ClientRecord record;
  if (kE2eClientPath[0] == '\0') {
    record.rawStderr = "vandrel-e2e-client is not built";
    return record;
  }
  std::vector<std::string> argStore = {kE2eClientPath};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (auto &arg : argStore) argv.push_back(arg.data());
  argv.push_back(nullptr);

  std::vector<std::string> envStore;
  for (char **e = environ; *e != nullptr; ++e) {
    if (strncmp(*e, "VANDREL_REGISTRY=", 17) != 0) envStore.push_back(*e);
  }
  if (!registryDir.empty())
    envStore.push_back("VANDREL_REGISTRY=" + registryDir);
  std::vector<char *> envp;
  for (auto &entry : envStore) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return record;
  Fd outRead{out[0]}, outWrite{out[1]};
  if (pipe2(err, O_CLOEXEC) != 0) return record;
  Fd errRead{err[0]}, errWrite{err[1]};

  Child child;
  child.pid = fork();
  if (child.pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    const int devNull = open("/dev/null", O_RDONLY);
    if (devNull >= 0) dup2(devNull, STDIN_FILENO);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  if (child.pid < 0) return record;
  close(outWrite.fd);
  outWrite.fd = -1;
  close(errWrite.fd);
  errWrite.fd = -1;

  const auto deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
  bool outOpen = true, errOpen = true;
  while (outOpen || errOpen) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - Clock::now())
                          .count();
    if (left <= 0) break;
    pollfd fds[2] = {{outOpen ? outRead.fd : -1, POLLIN, 0},
                     {errOpen ? errRead.fd : -1, POLLIN, 0}};
    const int n = poll(fds, 2, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    char buffer[4096];
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        (i == 0 ? outOpen : errOpen) = false;
        continue;
      }
      (i == 0 ? record.rawStdout : record.rawStderr)
          .append(buffer, static_cast<size_t>(got));
    }
  }
  record.finished = !outOpen && !errOpen;
  if (!record.finished) kill(child.pid, SIGKILL);
  while (waitpid(child.pid, &child.waitStatus, 0) < 0 && errno == EINTR) {
  }
  child.reaped = true;
  if (WIFEXITED(child.waitStatus)) {
    record.exitCode = WEXITSTATUS(child.waitStatus);
  } else if (WIFSIGNALED(child.waitStatus)) {
    record.exitCode = 128 + WTERMSIG(child.waitStatus);
  }
  parse(record);
  return record;
}

}  // namespace vandrel::test
