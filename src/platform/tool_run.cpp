// SPDX-License-Identifier: MIT
#include "platform/tool_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/unique_fd.h"
#include "util/waits.h"

namespace vandrel::platform {

namespace {

// What the tool's environment holds: nothing of the caller's.
constexpr const char *kCleanEnvironment[] = {
    "PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C", nullptr};

std::string findTool(const std::string &name) {
  for (const std::string &folder : toolFolders()) {
    std::string path = folder + "/" + name;
    struct stat info {};
    if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        access(path.c_str(), X_OK) == 0) {
      return path;
    }
  }
  return std::string();
}

// Puts SIGCHLD back to the default while it lives, when the caller ignored
// it.
class DefaultChildSignal {
 public:
  DefaultChildSignal() {
    struct sigaction current {};
    if (sigaction(SIGCHLD, nullptr, &current) == 0 &&
        current.sa_handler == SIG_IGN) {
      saved_ = current;
      struct sigaction standard {};
      standard.sa_handler = SIG_DFL;
      sigemptyset(&standard.sa_mask);
      changed_ = sigaction(SIGCHLD, &standard, nullptr) == 0;
    }
  }
  DefaultChildSignal(const DefaultChildSignal &) = delete;
  DefaultChildSignal &operator=(const DefaultChildSignal &) = delete;
  ~DefaultChildSignal() {
    if (changed_) sigaction(SIGCHLD, &saved_, nullptr);
  }

 private:
  struct sigaction saved_ {};
  bool changed_ = false;
};

int waitFor(pid_t child, int options) {
  int status = 0;
  pid_t got = 0;
  do {
    got = waitpid(child, &status, options);
  } while (got == -1 && errno == EINTR);
  if (got != child) return -1;
  return status;
}

}  // namespace

std::vector<std::string> toolFolders() {
  // secure_getenv: nothing for a set-user-ID process.
  if (const char *folder = secure_getenv("VANDREL_TOOL_DIR");
      folder != nullptr && *folder != '\0') {
    return {folder};
  }
  return {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin",
          "/usr/bin",        "/sbin",          "/bin"};
}

ToolResult runTool(const std::string &name,
                   const std::vector<std::string> &arguments,
                   std::chrono::milliseconds limit, size_t maxOutput) {
  ToolResult result;
  const std::string path = findTool(name);
  if (path.empty()) return result;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return result;
  UniqueFd reading(ends[0]);
  UniqueFd writing(ends[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null",
                                   O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, writing.get(), STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null",
                                   O_WRONLY, 0);
  // Nothing else of the caller's: a tool that leaves a child behind would
  // otherwise keep the caller's pipes and sockets open.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  // The caller's signal mask and ignored signals are not the tool's.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char *> argv;
  argv.push_back(const_cast<char *>(name.c_str()));
  for (const std::string &argument : arguments) {
    argv.push_back(const_cast<char *>(argument.c_str()));
  }
  argv.push_back(nullptr);

  const DefaultChildSignal childSignal;
  pid_t child = -1;
  const int spawned =
      posix_spawn(&child, path.c_str(), &actions, &attributes, argv.data(),
                  const_cast<char *const *>(kCleanEnvironment));
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  writing.reset();
  if (spawned != 0) return result;
  result.ran = true;

  // Read until the tool closes its output or the bound passes; what goes
  // beyond maxOutput is read and dropped, so a chatty tool never blocks.
  const auto deadline = WaitClock::now() + limit;
  char block[512];
  bool timedOut = false;
  for (;;) {
    const int ready = pollUntil(reading.get(), POLLIN, deadline);
    if (ready == 0) {
      timedOut = true;
      break;
    }
    if (ready < 0) break;
    const ssize_t got = read(reading.get(), block, sizeof block);
    if (got == -1 && errno == EINTR) continue;
    if (got <= 0) break;
    if (result.output.size() < maxOutput) {
      result.output.append(block, std::min(static_cast<size_t>(got),
                                           maxOutput - result.output.size()));
    }
  }
  // The output ended; the exit follows within the bound too.
  int status = -1;
  while (!timedOut) {
    status = waitFor(child, WNOHANG);
    if (status != -1 || WaitClock::now() >= deadline) break;
    sleepFor(1000);
  }
  if (status == -1) {
    kill(child, SIGKILL);
    waitFor(child, 0);
    return result;
  }
  if (WIFEXITED(status)) {
    result.exited = true;
    result.exitCode = WEXITSTATUS(status);
  }
  return result;
}

}  // namespace vandrel::platform
