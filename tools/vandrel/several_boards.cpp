// SPDX-License-Identifier: MIT
#include "several_boards.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/unique_fd.h"
#include "core/board_table.h"
#include "core/statuses.h"
#include "interrupt.h"

namespace vandrel::cli {
namespace {

using Clock = std::chrono::steady_clock;

// A list of devices is a short text; more is a mistaken file.
constexpr size_t kMaxListBytes = 1 << 20;
// gSerialPortPath holds 200 characters with the terminator.
constexpr size_t kMaxDevicePathLength = 199;
// Children that have not ended this long after a stop are killed.
constexpr auto kStopGrace = std::chrono::seconds(60);
// The terminal's lines are redrawn at most this often.
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
// The children's lines are gathered for this long before they are read, so
// that a hundred boards cost this process a wake-up per interval rather
// than one per event; a pipe holds far more than a job writes in it.
constexpr auto kGatherInterval = std::chrono::milliseconds(20);
// A board's label on a narrow terminal: 40 columns hold it, the bar, the
// percent and a word.
constexpr size_t kLongestLabel = 14;

volatile sig_atomic_t gStop = 0;
int gWakeWrite = -1;

extern "C" void noteStop(int signal) {
  if (gStop == 0) gStop = signal;
  const int saved = errno;
  if (gWakeWrite >= 0) {
    const char byte = 0;
    [[maybe_unused]] const ssize_t n = write(gWakeWrite, &byte, 1);
  }
  errno = saved;
}

struct Child {
  pid_t pid = -1;
  UniqueFd out;  // its stdout: JSON lines
  UniqueFd err;  // its stderr: log lines for people
  std::string outPending;
  std::string errPending;
  int shownTenth = -1;
};

std::string trim(const std::string &text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// What readDeviceList returns when a stop signal came while it waited.
constexpr const char *kStopped = "stopped";

// Reads the --devices list; an empty text on success, else what is wrong.
std::string readDeviceList(const std::string &path,
                           std::vector<std::string> &devices) {
  UniqueFd owned;
  int fd = STDIN_FILENO;
  if (path != "-") {
    // A FIFO blocks the open until a writer comes: a stop cuts it short.
    owned.reset(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (owned.get() < 0 && errno == EINTR && gStop != 0) return kStopped;
    if (owned.get() < 0) {
      return "cannot read the device list " + path + ": " +
             std::strerror(errno);
    }
    fd = owned.get();
  }
  std::string text;
  char buffer[4096];
  while (true) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR && gStop != 0) return kStopped;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      return "cannot read the device list " + path + ": " +
             std::strerror(errno);
    }
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
    if (text.size() > kMaxListBytes) {
      return "the device list " + path + " is longer than " +
             std::to_string(kMaxListBytes) + " bytes: is it the right file?";
    }
  }
  size_t lineNumber = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    ++lineNumber;
    const std::string line = trim(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line[0] == '#') continue;
    for (const unsigned char c : line) {
      if (c < 0x20 || c == 0x7F) {
        return "the device list " + path + " has a control character on line " +
               std::to_string(lineNumber);
      }
    }
    devices.push_back(line);
  }
  return {};
}

// Two names of one port (a link in /dev/serial/by-id, a second device node
// with the same numbers, a hard link) are found here, before any job
// starts, not when one of the two jobs loses the port's lock.
std::string checkDevices(const std::vector<std::string> &devices) {
  if (devices.empty()) return "no device to flash: the list is empty";
  struct Seen {
    bool known = false;
    struct stat info {};
  };
  std::vector<Seen> seen(devices.size());
  for (size_t i = 0; i < devices.size(); ++i) {
    if (devices[i].size() > kMaxDevicePathLength) {
      return "the device path " + devices[i] + " has more than " +
             std::to_string(kMaxDevicePathLength) + " characters";
    }
    seen[i].known = stat(devices[i].c_str(), &seen[i].info) == 0;
    for (size_t j = 0; j < i; ++j) {
      if (devices[i] == devices[j]) {
        return "the device " + devices[i] +
               " is named twice: two jobs on one port would fight over it";
      }
      if (!seen[i].known || !seen[j].known) continue;
      const struct stat &a = seen[i].info;
      const struct stat &b = seen[j].info;
      const bool sameNode =
          S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode) && a.st_rdev == b.st_rdev;
      const bool sameFile = a.st_dev == b.st_dev && a.st_ino == b.st_ino;
      if (sameNode || sameFile) {
        return devices[j] + " and " + devices[i] +
               " are one device: two jobs on one port would fight over it; "
               "name it once";
      }
    }
  }
  return {};
}

// Starts the job process of one board: a fork of this process that runs the
// board's job with the options this process read (boardOptions) and ends,
// so that nothing is parsed a second time and every board gets the image
// this process read. Its output goes to the two pipes; `scratch` is its
// TMPDIR, so that what it leaves there when it is killed goes with the
// folder.
pid_t startChild(const std::function<int(const Options &)> &runBoard,
                 const Options &options, const std::string &scratch,
                 Child &child) {
  int outPipe[2];
  int errPipe[2];
  if (pipe2(outPipe, O_CLOEXEC) != 0) return -1;
  if (pipe2(errPipe, O_CLOEXEC) != 0) {
    close(outPipe[0]);
    close(outPipe[1]);
    return -1;
  }
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // The child: its own signal mask and handlers, as a fresh vandrel.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
      std::signal(signal, SIG_DFL);
    }
    gWakeWrite = -1;
    const int null = open("/dev/null", O_RDONLY);
    if (null < 0 || dup2(null, STDIN_FILENO) < 0 ||
        dup2(outPipe[1], STDOUT_FILENO) < 0 ||
        dup2(errPipe[1], STDERR_FILENO) < 0) {
      _exit(kExitToolError);
    }
    // The other boards' pipes and the parent's wake-up pipe are not its.
    close_range(3, ~0U, 0);
    setenv("TMPDIR", scratch.c_str(), 1);
    const int code = runBoard(options);
    std::fflush(nullptr);
    _exit(code);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  if (pid < 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    return -1;
  }
  child.pid = pid;
  child.out.reset(outPipe[0]);
  child.err.reset(errPipe[0]);
  return pid;
}

class Display {
 public:
  Display(const Options &options, std::vector<BoardRun> &boards)
      : options_(options), boards_(boards) {
    terminal_ = !options.json && isatty(STDOUT_FILENO) == 1 &&
                options.verbosity != Verbosity::kQuiet;
    std::vector<std::string> devices;
    devices.reserve(boards.size());
    for (const BoardRun &board : boards) devices.push_back(board.device);
    const std::vector<std::string> labels = boardLabels(devices, kLongestLabel);
    for (size_t i = 0; i < boards.size(); ++i) boards[i].label = labels[i];
  }

  bool terminal() const { return terminal_; }

  // A line that a board's process wrote on its standard output.
  void eventLine(const BoardRun &board, Child &child, const std::string &line) {
    if (options_.json) {
      std::printf("%s\n", withDevice(line, board.device).c_str());
      std::fflush(stdout);
      return;
    }
    if (terminal_ || options_.verbosity == Verbosity::kQuiet) return;
    const int tenth = board.percent / 10;
    if (!board.resultSeen && tenth != child.shownTenth && board.percent > 0) {
      child.shownTenth = tenth;
      // The phase in words: the step's internal name is the JSON's.
      std::printf("%s: %3d%%  %s\n", board.device.c_str(), board.percent,
                  board.phase.c_str());
      std::fflush(stdout);
    }
  }

  // A line that a board's process wrote on its standard error.
  void logLine(const BoardRun &board, const std::string &line) {
    if (terminal_) return;
    if (options_.json) {
      std::fprintf(stderr, "%s: %s\n", board.device.c_str(), line.c_str());
      return;
    }
    if (options_.verbosity == Verbosity::kQuiet) return;
    std::printf("%s: %s\n", board.device.c_str(), line.c_str());
    std::fflush(stdout);
  }

  // The board's final line, unless its process wrote it among its log
  // lines already.
  void boardEnded(const BoardRun &board) {
    if (terminal_ || options_.json || board.resultSeen) return;
    FILE *stream = board.exitCode == 0 ? stdout : stderr;
    std::fprintf(stream, "%s: %s\n", board.device.c_str(),
                 board.message.c_str());
    std::fflush(stream);
  }

  void redraw(bool force) {
    if (!terminal_) return;
    const Clock::time_point now = Clock::now();
    if (!force && now - lastDraw_ < kRedrawInterval) return;
    lastDraw_ = now;
    winsize size{};
    size_t width = 80;
    size_t rows = 24;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
      width = size.ws_col - 1;
      rows = size.ws_row > 3 ? size.ws_row : rows;
    }
    // The device column: the paths where the line has room, else labels.
    size_t deviceWidth = 0;
    for (const BoardRun &board : boards_) {
      deviceWidth = std::max(
          deviceWidth, width < 72 ? board.label.size() : board.device.size());
    }
    deviceWidth_ = deviceWidth;
    std::vector<std::string> lines;
    if (boards_.size() + 1 < rows) {
      for (const BoardRun &board : boards_) {
        lines.push_back(boardLine(board, deviceWidth_, width));
      }
    } else {
      // More boards than the terminal has rows: the counts, then the boards
      // that are running.
      lines.push_back(summaryLines(boards_).front());
      for (const BoardRun &board : boards_) {
        if (lines.size() + 2 >= rows) break;
        if (board.state == BoardRun::State::kRunning) {
          lines.push_back(boardLine(board, deviceWidth_, width));
        }
      }
    }
    std::string shown;
    for (const std::string &line : lines) shown += line + "\n";
    if (shown == shown_) return;
    std::string text;
    if (drawn_ > 0) text += "\x1b[" + std::to_string(drawn_) + "A\r\x1b[J";
    text += shown;
    shown_ = shown;
    drawn_ = lines.size();
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
  }

  void summary(int exitCode) {
    if (options_.json) {
      rusage usage{};
      getrusage(RUSAGE_SELF, &usage);
      const double cpu =
          static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
          static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) /
              1e6;
      std::printf("%s\n", summaryEvent(boards_, exitCode, cpu).c_str());
    } else {
      redraw(true);
      for (const std::string &line : summaryLines(boards_)) {
        std::printf("%s\n", line.c_str());
      }
    }
    std::fflush(stdout);
  }

 private:
  const Options &options_;
  std::vector<BoardRun> &boards_;
  bool terminal_ = false;
  size_t deviceWidth_ = 0;
  size_t drawn_ = 0;
  std::string shown_;
  Clock::time_point lastDraw_{};
};

// Splits what arrived into lines; the rest waits for its line end.
template <typename OnLine>
bool drain(int fd, std::string &pending, OnLine onLine) {
  char buffer[4096];
  const ssize_t n = read(fd, buffer, sizeof buffer);
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  if (n == 0) {
    if (!pending.empty()) onLine(pending);
    pending.clear();
    return false;
  }
  pending.append(buffer, static_cast<size_t>(n));
  size_t end;
  while ((end = pending.find('\n')) != std::string::npos) {
    onLine(pending.substr(0, end));
    pending.erase(0, end + 1);
  }
  return true;
}

}  // namespace

bool namesSeveralBoards(const Options &options) {
  return options.devices.size() > 1 || options.devicesFile.has_value();
}

int runSeveralBoards(const Options &options, const std::string &programName,
                     const std::function<int(const Options &)> &runBoard) {
  // The stop signals are noted from here on. While the list is read they
  // interrupt the read (no SA_RESTART): a FIFO or a terminal that sends
  // nothing must not hold off a Ctrl-C.
  struct sigaction action {};
  action.sa_handler = noteStop;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    sigaction(signal, &action, nullptr);
  }
  // One that came before these handlers: noted by the process's own.
  if (const int early = pendingStopSignal(); early != 0 && gStop == 0) {
    gStop = early;
  }
  std::vector<std::string> devices = options.devices;
  std::string problem;
  if (gStop != 0) {
    problem = kStopped;
  } else if (options.devicesFile) {
    problem = readDeviceList(*options.devicesFile, devices);
  }
  if (problem == kStopped) {
    std::fprintf(stderr, "%s: stopped (%s) %s: no board was started\n",
                 programName.c_str(), strsignal(gStop),
                 options.devicesFile ? ("while the device list " +
                                        *options.devicesFile + " was read")
                                           .c_str()
                                     : "before the first board");
    return 128 + gStop;
  }
  if (problem.empty()) problem = checkDevices(devices);
  if (!problem.empty()) {
    std::fprintf(stderr, "%s: %s\n", programName.c_str(), problem.c_str());
    return kExitUsage;
  }

  std::vector<BoardRun> boards(devices.size());
  std::vector<Child> children(devices.size());
  for (size_t i = 0; i < devices.size(); ++i) boards[i].device = devices[i];

  int wake[2];
  if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::fprintf(stderr, "%s: cannot make a pipe: %s\n", programName.c_str(),
                 std::strerror(errno));
    return kExitToolError;
  }
  const UniqueFd wakeRead(wake[0]);
  const UniqueFd wakeWrite(wake[1]);
  gWakeWrite = wakeWrite.get();
  action.sa_flags = SA_RESTART;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    sigaction(signal, &action, nullptr);
  }
  // A reader of our output that went away must not end the children's
  // jobs with us: their own output goes to us, not to it.
  std::signal(SIGPIPE, SIG_IGN);

  // The boards' private files (registries, image copies) live in one
  // folder of this process, removed at the end whatever became of them.
  const char *tmp = std::getenv("TMPDIR");
  std::string scratch = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  scratch += "/vandrel-boards-XXXXXX";
  if (mkdtemp(scratch.data()) == nullptr) {
    std::fprintf(stderr, "%s: cannot make a private folder %s: %s\n",
                 programName.c_str(), scratch.c_str(), std::strerror(errno));
    return kExitToolError;
  }
  struct RemoveScratch {
    const std::string &path;
    ~RemoveScratch() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  } removeScratch{scratch};

  Display display(options, boards);
  const size_t atOnce = options.jobs.value_or(devices.size());
  size_t nextToStart = 0;
  size_t running = 0;
  int forwarded = 0;
  std::optional<Clock::time_point> killAt;

  while (true) {
    while (gStop == 0 && running < atOnce && nextToStart < devices.size()) {
      const size_t i = nextToStart++;
      if (startChild(runBoard, boardOptions(options, devices[i]), scratch,
                     children[i]) < 0) {
        boards[i].message = "vandrel: cannot start a job process for " +
                            devices[i] + ": " + std::strerror(errno);
        boards[i].resultSeen = true;
        endBoard(boards[i], kExitToolError);
        display.boardEnded(boards[i]);
        continue;
      }
      boards[i].state = BoardRun::State::kRunning;
      ++running;
    }
    if (gStop != 0 && forwarded == 0) {
      forwarded = gStop;
      for (size_t i = 0; i < devices.size(); ++i) {
        if (boards[i].state == BoardRun::State::kRunning) {
          kill(children[i].pid, forwarded);
        } else if (boards[i].state == BoardRun::State::kWaiting) {
          boards[i].state = BoardRun::State::kNotStarted;
        }
      }
      killAt = Clock::now() + kStopGrace;
    }
    if (running == 0) break;

    std::vector<pollfd> fds{{wakeRead.get(), POLLIN, 0}};
    std::vector<std::pair<size_t, bool>> owners{{0, false}};
    for (size_t i = 0; i < devices.size(); ++i) {
      if (children[i].out.get() >= 0) {
        fds.push_back({children[i].out.get(), POLLIN, 0});
        owners.emplace_back(i, true);
      }
      if (children[i].err.get() >= 0) {
        fds.push_back({children[i].err.get(), POLLIN, 0});
        owners.emplace_back(i, false);
      }
    }
    // A child whose outputs have closed is reaped at the next turn; the
    // terminal is redrawn within the interval.
    const int timeout = display.terminal() || fds.size() == 1 ? 100 : 1000;
    if (poll(fds.data(), fds.size(), timeout) > 0 && gStop == 0) {
      // Let the other children's lines arrive too, then read them all.
      std::this_thread::sleep_for(kGatherInterval);
      poll(fds.data(), fds.size(), 0);
    }
    if (fds[0].revents != 0) {
      char bytes[64];
      while (read(wakeRead.get(), bytes, sizeof bytes) > 0) {
      }
    }
    for (size_t k = 1; k < fds.size(); ++k) {
      if (fds[k].revents == 0) continue;
      const auto [i, isOut] = owners[k];
      Child &child = children[i];
      BoardRun &board = boards[i];
      if (isOut) {
        if (!drain(child.out.get(), child.outPending,
                   [&](const std::string &line) {
                     applyEventLine(board, line);
                     display.eventLine(board, child, line);
                   })) {
          child.out.reset();
        }
      } else if (!drain(child.err.get(), child.errPending,
                        [&](const std::string &line) {
                          display.logLine(board, line);
                        })) {
        child.err.reset();
      }
    }
    for (size_t i = 0; i < devices.size(); ++i) {
      Child &child = children[i];
      if (boards[i].state != BoardRun::State::kRunning) continue;
      int status = 0;
      const bool outputsClosed = child.out.get() < 0 && child.err.get() < 0;
      const bool late = killAt && Clock::now() >= *killAt;
      if (late) kill(child.pid, SIGKILL);
      if (!outputsClosed && !late) continue;
      if (waitpid(child.pid, &status, late ? 0 : WNOHANG) != child.pid) {
        continue;
      }
      const int exitCode =
          WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      endBoard(boards[i], exitCode);
      if (late) {
        boards[i].message = "vandrel: the job process for " + devices[i] +
                            " did not end within a minute of the stop and "
                            "was killed; its port's settings may not be "
                            "restored";
      }
      display.boardEnded(boards[i]);
      --running;
    }
    display.redraw(false);
  }
  gWakeWrite = -1;
  const int exitCode = overallExitCode(
      boards, forwarded != 0 ? 128 + forwarded : kExitToolError);
  display.summary(exitCode);
  return exitCode;
}

}  // namespace vandrel::cli
