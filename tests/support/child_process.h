// SPDX-License-Identifier: MIT
// One program run as a child process of a test: fork, exec, read its output
// until a deadline, signal it, reap it. Every wait has a bound, and the
// destructor kills and reaps a child that is still there and closes every
// descriptor, so a failing test leaves nothing running.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vandrel::test {

class ChildProcess {
 public:
  using Clock = std::chrono::steady_clock;

  // Where the child's standard streams go.
  enum class Streams {
    // stdin /dev/null; stdout and stderr on one pipe, in the order written.
    kMergedPipe,
    // stdin /dev/null; stdout and stderr on a pipe each.
    kSeparatePipes,
    // stdin /dev/null, stdout on a pipe; stderr stays the test's own.
    kOutputPipe,
    // stdin on a pipe the test holds, stdout on a pipe; stderr stays the
    // test's own.
    kInputAndOutputPipes,
    // A pseudo-terminal of its own (40 rows, 160 columns) as stdin, stdout
    // and stderr; the child leads the terminal's session.
    kTerminal,
  };

  struct Launch {
    // argv[0]: the program, a path or a name looked up on PATH.
    std::vector<std::string> argv;
    Streams streams = Streams::kMergedPipe;
    // Environment changes: a value sets the variable, nullopt removes it.
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
  };

  // Starts the child; started() says whether that worked.
  explicit ChildProcess(const Launch &launch);
  ~ChildProcess();
  ChildProcess(const ChildProcess &) = delete;
  ChildProcess &operator=(const ChildProcess &) = delete;

  bool started() const { return pid_ > 0 && output_.fd >= 0; }
  pid_t pid() const { return pid_; }

  // Reads until `done` holds for the output read so far, or until the output
  // ends or the deadline passes (then false).
  bool readUntil(const std::function<bool(const std::string &)> &done,
                 Clock::time_point deadline);
  // Reads until every output stream has ended; false when the deadline
  // passed first.
  bool readToEnd(Clock::time_point deadline);

  // What stdout (or the merged stream, or the terminal) brought, as it came.
  const std::string &output() const { return output_.text; }
  // What stderr brought, with kSeparatePipes.
  const std::string &errors() const { return errors_.text; }

  // Writes to the child's stdin (the terminal's keyboard with kTerminal).
  bool writeInput(const std::string &bytes);
  // Closes the child's stdin pipe.
  void closeInput();

  // False once the child has been reaped (by this call or an earlier one).
  bool running();
  // Waits for the child to end, until the deadline; true once reaped.
  bool wait(Clock::time_point deadline);
  // Sends `signal`, waits up to `grace` for the end, then SIGKILL; reaps.
  void stop(int signal, std::chrono::milliseconds grace);
  // Sends a signal without waiting.
  void signal(int signal) const;

  // The status as waitpid gave it; nullopt until reaped.
  std::optional<int> waitStatus() const { return waitStatus_; }
  // The exit code, or 128 + the signal that ended the child; nullopt until
  // reaped.
  std::optional<int> exitCode() const;

 private:
  struct Stream {
    int fd = -1;
    bool open = false;  // false once it has ended
    std::string text;
  };
  // Reads what one poll finds; false when no stream is open any more or the
  // deadline has passed.
  bool readSome(Clock::time_point deadline);

  pid_t pid_ = -1;
  std::optional<int> waitStatus_;
  Stream output_;
  Stream errors_;
  int input_ = -1;
  bool terminal_ = false;
};

// What a program said and how it ended, run to its end.
struct ProgramRun {
  std::string output;  // stdout and stderr, merged in the order written
  // The exit code, or 128 + the signal; nullopt when it did not end within
  // the limit (it is killed then).
  std::optional<int> exitCode;
};
// Runs argv[0] with these arguments, stdin /dev/null, until it ends or
// `limit` has passed.
ProgramRun runProgram(const std::vector<std::string> &argv,
                      std::chrono::seconds limit = std::chrono::seconds(60));

}  // namespace vandrel::test
