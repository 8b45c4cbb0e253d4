// SPDX-License-Identifier: MIT
// vandrel-mcu-sim: a simulated MSP430 F2xx with its serial bootstrap loader,
// for the library's end-to-end tests and for trying the command-line client
// without hardware. See --help and docs/simulator.md.
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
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
             FlashTiming{o.realtime, o.flashClockHz},
             LoaderModel{static_cast<Nanos>(o.settleMs) * kMillisecond,
                         o.wrongPassword == WrongPassword::kRefuse,
                         o.keepSegmentA,
                         static_cast<Nanos>(o.turnaroundUs) * 1000}) {}

  int run();

 private:
  bool setUp(std::string &error);
  void loop();
  Nanos receiveDeadline() const;
  void deliver(Nanos now);
  enum class FlushRule { kKeepWaiting, kKeepFirst, kDropWaiting };
  void readHost(Nanos now, Nanos writtenBy, FlushRule rule);
  void lookAtHost(Nanos now, bool flushed);
  void afterRead(Nanos now);
  void forgetHostBytes();
  size_t discardWaiting();
  void hostClosedLine(Nanos now);
  void hostOpenedLine();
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
  // How the simulator reads the master. kIdle: every write and flush wakes
  // it. kBurst: a write started a character at lookAt_ minus one character
  // time, nothing read yet. kQueued: what the host writes waits behind the
  // characters on the line until lookAt_.
  enum class HostRead { kIdle, kBurst, kQueued } hostRead_ = HostRead::kIdle;
  Nanos burstStart_ = 0;
  Nanos lookAt_ = 0;
  bool watchFlushes_ = true;  // in kBurst and kQueued
};

bool Simulator::setUp(std::string &error) {
  if (!installSignals(error)) return false;
  // The line's timing is the simulator's whole point: wake when asked, not
  // up to the default 50 us later.
  prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
  if (!o_.trace.empty() && !trace_.open(o_.trace, error)) return false;
  // A dump is a chip as it was saved: its segment A, when whole, is the
  // chip's own; one that was erased leaves the seed's constants as the
  // ones the chip has lost.
  SegmentA own = factorySegmentA(o_.chipSeed);
  if (o_.load.empty()) {
    memory_.setSegmentA(own);
  } else {
    if (!memory_.load(o_.load, error)) return false;
    if (segmentAChecksumValid(memory_.segmentA())) own = memory_.segmentA();
  }
  mcu_.setFactoryCalibration(own, o_.applicationUsesCalibration);
  if (!port_.open(o_.link, error)) return false;
  std::string socketPath = chooseSocketPath(o_);
  if (socketPath.empty()) {
    error = "cannot place the line socket next to " + o_.link;
    return false;
  }
  if (!lines_.open(socketPath, error)) return false;
  if (!o_.registry.empty() &&
      !registry_.write(
          o_.registry,
          {o_.board, o_.boardRev, o_.bootArgs, socketPath, o_.partName}, error))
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
  const PinEvent event = pins_.set(pin, level, monotonicNow());
  if (event == PinEvent::kResetAsserted) forgetHostBytes();
  mcu_.onPins(event);
  return 0;
}

// The host may write without end into an MCU that ignores it; past this
// much the simulator stops reading and the host's writes block, as on a
// real port.
constexpr size_t kMaxBacklog = 65536;

// Takes what the host wrote, and its flushes, off the master. The bytes
// were written by `writtenBy` at the latest. The pty does not tell which of
// the bytes waiting on the master came before a flush and which after it;
// `rule` says which to assume (see lookAtHost).
void Simulator::readHost(Nanos now, Nanos writtenBy, FlushRule rule) {
  uint8_t buf[4096];
  PtyPort::Packet packet;
  bool first = true;
  while (uart_.queued().size() < kMaxBacklog &&
         port_.readPacket(buf, sizeof buf, packet)) {
    if (packet.flushedOutput) {
      // The burst's first byte was on the line when the host flushed, if
      // the line was free for it then.
      if (rule == FlushRule::kKeepFirst && first &&
          port_.readPacket(buf, 1, packet) && packet.count == 1)
        uart_.receive(buf, 1, writtenBy);
      uart_.hostFlushed(now);
      if (rule != FlushRule::kKeepWaiting) {
        const size_t dropped = discardWaiting();
        if (dropped != 0)
          trace_.log(
              "host flushed its output: %zu bytes never crossed the "
              "line",
              dropped);
      }
    } else if (packet.count != 0) {
      if (hangupAt_ != LLONG_MAX && !uart_.outputPending()) {
        // The host has taken the acknowledgement and goes on: cut it off.
        hangUp();
        return;
      }
      uart_.receive(buf, packet.count, writtenBy);
    }
    first = false;
    // Reading an empty master waits for the kernel's buffer work.
    if (port_.bytesWaiting() == 0) return;
  }
}

// The master has news (`flushed`: a flush), or the time to look at it has
// come. What waits on the master when a flush is reported:
// - idle line: every write was read as it came, so what waits was written
//   after the flush (the host flushes, then writes anew);
// - a burst not read yet: the host wrote it before the flush; only its
//   first byte, already on the line, still arrives;
// - the first flush while characters are on the line: what waits came
//   after it, as on an idle line; later flushes are not watched (a host
//   that flushes before every byte would wake the simulator thousands of
//   times a second), so a flush found when the line is free has discarded
//   everything waiting then. A host that flushes twice within one
//   character time and then writes loses what it wrote before the
//   simulator looked.
void Simulator::lookAtHost(Nanos now, bool flushed) {
  switch (hostRead_) {
    case HostRead::kIdle:
      if (o_.realtime && !flushed) {
        // The write put a character on the line; the host's next bytes
        // queue behind it. Nothing the MCU does with that character shows
        // before it has arrived and an answer has been sent, so read them
        // all then.
        hostRead_ = HostRead::kBurst;
        burstStart_ = now;
        lookAt_ = now + 2 * characterTime(uart_.speed());
        watchFlushes_ = true;
        return;
      }
      readHost(now, now, FlushRule::kKeepWaiting);
      break;
    case HostRead::kBurst:
      readHost(now, burstStart_,
               flushed ? FlushRule::kKeepFirst : FlushRule::kKeepWaiting);
      break;
    case HostRead::kQueued:
      if (flushed && watchFlushes_) {
        watchFlushes_ = false;
        readHost(now, now, FlushRule::kKeepWaiting);
        break;  // the flush has freed the line early: look again then
      }
      watchFlushes_ = true;
      if (port_.bytesWaiting() != 0 || flushed)
        readHost(now, lookAt_, FlushRule::kDropWaiting);
      break;
  }
  afterRead(now);
}

// What is on the line decides how the master is read next. A loader's
// host whose bytes end with a whole request (the only byte the MCU acts on
// is the last) waits for the answer and writes nothing meanwhile: watching
// the master as on an idle line then costs no wake-up, and spares the one
// when the line is free. The calibration does not wait: it floods.
void Simulator::afterRead(Nanos now) {
  const std::deque<RxByte> &q = uart_.queued();
  const bool awaitsAnswer = mcu_.runsLoader() && !q.empty() &&
                            mcu_.firstAction(q).index == q.size() - 1;
  if (uart_.lineFreeAt() > now && !awaitsAnswer) {
    hostRead_ = HostRead::kQueued;
    lookAt_ = uart_.lineFreeAt();
  } else {
    hostRead_ = HostRead::kIdle;
  }
}

// Reads what waits on the master now, and forgets it; how many bytes.
size_t Simulator::discardWaiting() {
  uint8_t buf[4096];
  PtyPort::Packet packet;
  size_t dropped = 0;
  for (size_t left = port_.bytesWaiting(); left > 0;) {
    if (!port_.readPacket(buf, std::min(left, sizeof buf), packet)) break;
    left -= std::min(left, packet.count);
    dropped += packet.count;
  }
  return dropped;
}

// A reset: the receiver starts afresh, and what the host wrote before it
// never reaches the MCU (the UART forgets it too).
void Simulator::forgetHostBytes() {
  const size_t dropped = discardWaiting();
  if (dropped != 0)
    trace_.log("%zu bytes the host wrote before the reset are lost", dropped);
  hostRead_ = HostRead::kIdle;
  watchFlushes_ = true;
}

// The master reports a hang-up while no process holds the slave.
void Simulator::hostClosedLine(Nanos now) {
  // The next host must find the terminal as a fresh one: a raw slave left
  // at the speed it sets makes its tcsetattr fail. This comes first, right
  // after the hang-up was seen, so that a host reopening at once is unlikely
  // to have applied its own settings already.
  port_.restoreInitialSettings();
  if (port_.bytesWaiting() != 0) readHost(now, now, FlushRule::kKeepWaiting);
  hostRead_ = HostRead::kIdle;
  watchFlushes_ = true;
  deliver(now);
  hostOpen_ = false;
  uart_.setHostOpen(false);
  trace_.log("host closed the line");
  mcu_.hostClosed();
}

// An open of the slave was seen. The next poll of the master tells whether
// the host still holds it (one that opened and closed at once is a hang-up
// again).
void Simulator::hostOpenedLine() {
  port_.takeOpenEvents();
  hostOpen_ = true;
  uart_.setHostOpen(true);
  trace_.log("host opened the line");
}

// When to hand over the next byte the MCU acts on, or the last byte queued
// when it acts on none (so the queue is handed over in one go).
Nanos Simulator::receiveDeadline() const {
  const std::deque<RxByte> &q = uart_.queued();
  if (q.empty()) return LLONG_MAX;
  // Faults on the wire act on every byte as it arrives.
  if (o_.faults.echo() || o_.faults.corruptsRx()) return q.front().arrived;
  const Mcu::Action a = mcu_.firstAction(q);
  if (a.index == q.size()) return q.back().arrived;
  // Handing the byte over when its answer has ended on the line at the
  // earliest still sends the answer on time, in the same wake-up.
  return q[a.index].arrived + a.leastAnswerTime;
}

void Simulator::deliver(Nanos now) {
  RxByte b;
  while (uart_.nextReceived(now, b)) {
    trace_.setEventTime(b.arrived);
    mcu_.onByte(b);
    trace_.clearEventTime();
  }
  uart_.pump(now);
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

// One wake-up per action: the next byte the MCU acts on, the next answer
// due, a host write or flush, a line request, a signal. Idle, it sleeps.
void Simulator::loop() {
  std::vector<pollfd> fds;
  Nanos now = monotonicNow();
  while (!quit_) {
    deliver(now);
    if (mcu_.hangupRequested() && hangupAt_ == LLONG_MAX &&
        !uart_.outputPending())
      hangupAt_ = now + 200 * kMillisecond;
    if (now >= hangupAt_) {
      hangUp();
      break;
    }

    fds.clear();
    fds.push_back({gSignalPipe[0], POLLIN, 0});
    // While a character is on the line, what the host writes queues behind
    // it: the simulator looks again when the line is free, and meanwhile
    // wakes only for the first flush (the host writes one byte per call,
    // and waking for each would cost more than the whole MCU). While no
    // host holds the line the master reports a hang-up at once: wait for
    // the next open of the slave instead.
    const bool idle = hostRead_ == HostRead::kIdle;
    const short hostEvents = static_cast<short>(
        (idle && uart_.queued().size() < kMaxBacklog ? POLLIN : 0) |
        (idle || watchFlushes_ ? POLLPRI : 0));
    // Watching for nothing, the master stays out of the poll: a host flush
    // wakes every poller of the master, whatever it asked for, and the
    // calibration flushes before each of its bytes. A hang-up is then seen
    // when the line is free.
    if (hostOpen_)
      fds.push_back({hostEvents != 0 ? port_.fd() : -1, hostEvents, 0});
    else
      fds.push_back({port_.openWatchFd(), POLLIN, 0});
    fds.push_back({stdinOpen_ ? STDIN_FILENO : -1, POLLIN, 0});
    const size_t linesFirst = fds.size();
    lines_.addPollFds(fds);

    const Nanos deadline =
        std::min({uart_.transmitDeadline(), hangupAt_, receiveDeadline(),
                  hostOpen_ && !idle ? lookAt_ : Nanos{LLONG_MAX}});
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
      // A frame that has arrived is the MCU's, in the dump too, even when
      // its answer is not due yet.
      deliver(now);
      char c[16];
      ssize_t got = read(gSignalPipe[0], c, sizeof c);
      for (ssize_t i = 0; i < got; ++i) {
        if (c[i] == 'D') dump();
        if (c[i] == 'Q') quit_ = true;
      }
      if (quit_) break;
    }
    if (fds[2].revents & POLLNVAL) {
      stdinOpen_ = false;  // no standard input at all: nothing to watch
    } else if (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) {
      char c[256];
      ssize_t got = read(STDIN_FILENO, c, sizeof c);
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
        trace_.log("end of standard input");
        break;
      }
    }
    const bool wasOpen = hostOpen_;
    if (wasOpen &&
        ((fds[1].revents & (POLLIN | POLLPRI)) || (!idle && now >= lookAt_)))
      lookAtHost(now, (fds[1].revents & POLLPRI) != 0);
    if (quit_) break;
    if (wasOpen && (fds[1].revents & POLLHUP)) hostClosedLine(now);
    if (!wasOpen && (fds[1].revents & POLLIN)) hostOpenedLine();
    // The bytes that arrived before a line changes reach the MCU first.
    deliver(now);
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
