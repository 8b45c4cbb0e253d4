// vandrel-mcu-sim: a simulated MSP430 F2xx with its serial bootstrap loader,
// for the library's end-to-end tests and for trying the command-line client
// without hardware. See --help and docs/simulator.md.
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "clock.h"
#include "line_service.h"
#include "mcu.h"
#include "memory.h"
#include "options.h"
#include "pins.h"
#include "pty_port.h"
#include "registry_writer.h"
#include "trace.h"
#include "uart.h"

namespace sim {
namespace {

int gSignalPipe[2] = {-1, -1};

void onSignal(int signo) {
  char c = signo == SIGUSR1 ? 'D' : 'Q';
  int saved = errno;
  [[maybe_unused]] ssize_t n = write(gSignalPipe[1], &c, 1);
  errno = saved;
}

bool installSignals(std::string &error) {
  if (pipe2(gSignalPipe, O_NONBLOCK | O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  for (int s : {SIGTERM, SIGINT, SIGUSR1}) sigaction(s, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  signal(SIGHUP, SIG_IGN);
  return true;
}

std::string absoluteDir(const std::string &path) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
  if (dir.empty()) dir = "/";
  char buf[PATH_MAX];
  if (realpath(dir.c_str(), buf) == nullptr) return {};
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  return std::string(buf) + (std::string(buf) == "/" ? "" : "/") + base;
}

// Next to the link when that fits a socket address, else in /tmp.
std::string chooseSocketPath(const Options &o) {
  std::string p = absoluteDir(o.socket.empty() ? o.link + ".lines" : o.socket);
  if (!o.socket.empty()) return p;
  if (p.empty() || p.size() >= sizeof(sockaddr_un{}.sun_path))
    p = "/tmp/vandrel-mcu-sim-" + std::to_string(getpid()) + ".lines";
  return p;
}

class Simulator {
 public:
  explicit Simulator(Options &o)
      : o_(o),
        memory_(o.memory, o.chipId, o.bslVersion),
        uart_(port_, trace_, o.faults, o.realtime),
        mcu_(memory_, uart_, o.faults, trace_,
             FlashTiming{o.realtime, o.flashClockHz}) {}

  int run();

 private:
  bool setUp(std::string &error);
  void loop();
  void readHost(Nanos now);
  void checkHost();
  void hangUp();
  void dump();
  void tearDown();
  int onLineRequest(int method, int gpio, int value);

  Options &o_;
  Trace trace_;
  PtyPort port_;
  Memory memory_;
  Uart uart_;
  Mcu mcu_;
  Pins pins_;
  LineService lines_;
  RegistryWriter registry_;
  bool hostOpen_ = true;  // a fresh pty reports no hang-up until first closed
  bool quit_ = false;
  bool stdinOpen_ = true;
  Nanos hangupAt_ = LLONG_MAX;
};

bool Simulator::setUp(std::string &error) {
  if (!installSignals(error)) return false;
  if (!o_.trace.empty() && !trace_.open(o_.trace, error)) return false;
  if (!o_.load.empty() && !memory_.load(o_.load, error)) return false;
  if (!port_.open(o_.link, error)) return false;
  std::string socketPath = chooseSocketPath(o_);
  if (socketPath.empty()) {
    error = "cannot place the line socket next to " + o_.link;
    return false;
  }
  if (!lines_.open(socketPath, error)) return false;
  if (!o_.registry.empty() &&
      !registry_.write(o_.registry,
                       {o_.board, o_.boardRev, o_.bootArgs, socketPath}, error))
    return false;
  trace_.log("link %s -> %s, lines %s", o_.link.c_str(),
             port_.slaveName().c_str(), socketPath.c_str());
  for (const std::string &f : o_.faults.given())
    trace_.log("fault %s", f.c_str());
  mcu_.powerOn(o_.start);
  stdinOpen_ = o_.exitWithStdin;
  return true;
}

int Simulator::onLineRequest(int method, int gpio, int value) {
  if (method != 0 || (gpio != 0 && gpio != 1) || (value != 0 && value != 1)) {
    trace_.log("line request %d %d %d refused: invalid", method, gpio, value);
    return kCodeInvalid;
  }
  if (int code = o_.faults.onLineRequest(); code != 0) {
    trace_.log("line %s %d refused with %d (fault)",
               gpio == 0 ? "reset" : "test", value, code);
    return code;
  }
  // The board's wiring decides which pin the host's line reaches, and at
  // which level.
  Wiring w = o_.faults.wiring();
  const int pin = w.swapped ? 1 - gpio : gpio;
  int level = value ^ ((pin == 0 ? w.invertReset : w.invertTest) ? 1 : 0);
  if (pin != gpio || level != value)
    trace_.log("line %s %d reaches %s as %d (wiring fault)",
               gpio == 0 ? "reset" : "test", value, pin == 0 ? "reset" : "test",
               level);
  else
    trace_.log("line %s %d", gpio == 0 ? "reset" : "test", value);
  mcu_.onPins(pins_.set(pin, level, monotonicNow()));
  return 0;
}

void Simulator::readHost(Nanos now) {
  uint8_t buf[4096];
  for (;;) {
    ssize_t n = read(port_.fd(), buf, sizeof buf);
    if (n <= 0) return;  // EAGAIN, or EIO while no host has the line open
    if (hangupAt_ != LLONG_MAX && !uart_.outputPending()) {
      // The host has taken the acknowledgement and goes on: cut it off.
      hangUp();
      return;
    }
    uart_.receive(buf, static_cast<size_t>(n), now);
  }
}

// The master reports a hang-up while no process has the slave open.
void Simulator::checkHost() {
  pollfd p{port_.fd(), POLLIN, 0};
  if (poll(&p, 1, 0) < 0) return;
  bool open = !(p.revents & POLLHUP);
  if (open == hostOpen_) return;
  hostOpen_ = open;
  uart_.setHostOpen(open);
  if (open) {
    trace_.log("host opened the line");
    return;
  }
  // The next host must find the terminal as a fresh one: a raw slave left
  // at the speed it sets makes its tcsetattr fail. This comes first, right
  // after the hang-up was seen, so that a host reopening at once is unlikely
  // to have applied its own settings already.
  port_.restoreInitialSettings();
  readHost(monotonicNow());
  trace_.log("host closed the line");
  mcu_.hostClosed();
}

void Simulator::hangUp() {
  trace_.log("hang-up (fault): the line goes away");
  port_.close();
  quit_ = true;
}

void Simulator::dump() {
  if (o_.dump.empty()) return;
  std::string error;
  if (!memory_.writeDump(o_.dump, error))
    fprintf(stderr, "vandrel-mcu-sim: %s\n", error.c_str());
  else
    trace_.log("dump written to %s", o_.dump.c_str());
}

void Simulator::loop() {
  std::vector<pollfd> fds;
  while (!quit_) {
    Nanos now = monotonicNow();
    RxByte b;
    while (uart_.nextReceived(now, b)) mcu_.onByte(b);
    uart_.pump(now);
    if (mcu_.hangupRequested() && hangupAt_ == LLONG_MAX &&
        !uart_.outputPending())
      hangupAt_ = now + 200 * kMillisecond;
    if (now >= hangupAt_) {
      hangUp();
      break;
    }

    fds.clear();
    fds.push_back({gSignalPipe[0], POLLIN, 0});
    fds.push_back({stdinOpen_ ? STDIN_FILENO : -1, POLLIN, 0});
    // While no host has the line open the master reports POLLHUP at once:
    // look at it every few milliseconds instead.
    fds.push_back({hostOpen_ ? port_.fd() : -1, POLLIN, 0});
    const size_t linesFirst = fds.size();
    lines_.addPollFds(fds);

    // Wake exactly when the next character is due (--realtime), or every
    // few milliseconds while no host has the line open; else sleep.
    Nanos deadline = std::min(uart_.nextDeadline(), hangupAt_);
    if (!hostOpen_) deadline = std::min(deadline, now + 5 * kMillisecond);
    timespec ts{};
    timespec *timeout = nullptr;
    if (deadline != LLONG_MAX) {
      Nanos wait = std::max<Nanos>(deadline - now, 0);
      ts.tv_sec = static_cast<time_t>(wait / kSecond);
      ts.tv_nsec = static_cast<long>(wait % kSecond);
      timeout = &ts;
    }
    int n = ppoll(fds.data(), fds.size(), timeout, nullptr);
    if (n < 0) {
      if (errno == EINTR) continue;
      fprintf(stderr, "vandrel-mcu-sim: poll: %s\n", std::strerror(errno));
      break;
    }
    now = monotonicNow();
    if (fds[0].revents & POLLIN) {
      char c[16];
      ssize_t got = read(gSignalPipe[0], c, sizeof c);
      for (ssize_t i = 0; i < got; ++i) {
        if (c[i] == 'D') dump();
        if (c[i] == 'Q') quit_ = true;
      }
      if (quit_) break;
    }
    if (fds[1].revents & POLLNVAL) {
      stdinOpen_ = false;  // no standard input at all: nothing to watch
    } else if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      char c[256];
      ssize_t got = read(STDIN_FILENO, c, sizeof c);
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
        trace_.log("end of standard input");
        break;
      }
    }
    if (hostOpen_ && (fds[2].revents & POLLIN)) readHost(now);
    if (quit_) break;
    checkHost();
    lines_.service(fds, linesFirst, [this](int m, int g, int v) {
      return onLineRequest(m, g, v);
    });
  }
}

void Simulator::tearDown() {
  dump();
  port_.close();
  lines_.close();
  registry_.remove();
  trace_.log("stopped");
}

int Simulator::run() {
  std::string error;
  if (!setUp(error)) {
    fprintf(stderr, "vandrel-mcu-sim: %s\n", error.c_str());
    port_.close();
    lines_.close();
    registry_.remove();
    return 2;
  }
  printf("ready\n");
  fflush(stdout);
  loop();
  tearDown();
  return 0;
}

}  // namespace
}  // namespace sim

int main(int argc, char **argv) {
  sim::Options options;
  std::string error;
  if (!sim::parseOptions(argc, argv, options, error)) {
    fprintf(stderr, "vandrel-mcu-sim: %s\n", error.c_str());
    return 2;
  }
  if (options.help) {
    fputs(sim::helpText().c_str(), stdout);
    return 0;
  }
  sim::Simulator simulator(options);
  return simulator.run();
}
