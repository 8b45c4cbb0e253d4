// SPDX-License-Identifier: MIT
// Test-only stand-in for real control-line hardware, preloaded (LD_PRELOAD)
// below libVandrel so that its modem and gpiochip transports run unchanged
// against the simulator. A change of a modem bit or of a GPIO line becomes the
// level of the MCU's RST/NMI and TEST pins, through the board's wiring, sent
// to the simulator's line service as "0 0 <reset held>" and "0 1 <TEST high>".
//
// What it models, and after which kernel code:
//
//   The serial port (the simulator's pseudo-terminal, which has neither modem
//   lines nor a USB-serial driver's memory):
//   - every open raises DTR and RTS unless the speed is B0 (tty_port.c,
//     tty_port_block_til_ready -> tty_port_raise_dtr_rts);
//   - the last close in this process drops both when HUPCL is set, and leaves
//     them alone when not (tty_port.c, tty_port_close -> tty_port_shutdown ->
//     tty_port_lower_dtr_rts); the process's exit closes what is still open;
//   - the terminal settings persist between opens, as a USB-serial or UART
//     driver keeps them (tty_io.c, tty_init_termios reuses driver->termios[]
//     unless the driver sets TTY_DRIVER_RESET_TERMIOS, which only ptys do);
//   - with CRTSCTS the adapter drives RTS by itself, whatever TIOCMBIC asks
//     (ftdi_sio.c, ftdi_set_termios switches the chip to SIO_RTS_CTS_HS);
//   - the serial flags, low latency among them, stay until the adapter is
//     unplugged (ftdi_sio.c, get_serial_info / set_serial_info on
//     priv->flags); a non-root refusal can be asked for;
//   - a byte written in another character format than 8 data bits with even
//     parity is lost at the MCU, whose UART does not store a character with a
//     parity error; two stop bits are harmless to a receiver.
//   - the output queue of a USB adapter: written bytes wait in the port's
//     write FIFO of 4096 bytes (usb_serial_generic_write, kfifo_in_locked on
//     port->write_fifo, allocated with kfifo_alloc(..., PAGE_SIZE) in
//     usb-serial.c) and leave at the line's speed, 11 bits a character;
//     TIOCOUTQ counts them (n_tty_ioctl -> tty_chars_in_buffer ->
//     usb_serial_generic_chars_in_buffer); a write takes what fits and a
//     non-blocking write into a full FIFO answers EAGAIN (n_tty_write); a
//     flush of the output discards nothing, for the usb-serial core has no
//     flush_buffer in its tty_operations (usb-serial.c, serial_ops), while a
//     built-in UART's does (serial_core.c, uart_flush_buffer): UART=1;
//     tcdrain waits until the queue is empty (tty_wait_until_sent), and the
//     last close first waits for it for at most closing_wait, 30 s
//     (tty_port_init, tty_port_close_start), then drops what is left;
//   - a byte takes the character format and the speed in force when it
//     leaves, not when it was written, as the UART shifts it out then;
//   - a driver without set_termios (DRIVER=no-set-termios) keeps its old
//     character format and speed whatever is asked: only HUPCL, CREAD and
//     CLOCAL change (tty_ioctl.c, tty_set_termios -> tty_termios_copy_hw),
//     and tcsetattr still succeeds.
//
//   The GPIO chip (gpiolib-cdev.c unless said otherwise):
//   - an ioctl the chip or a line request does not know answers EINVAL
//     (gpio_ioctl, linereq_ioctl); with V1_ONLY, so do all v2 requests, as on
//     a kernel older than 5.10;
//   - non-zero padding is refused with EINVAL (lineinfo_get, linereq_create,
//     gpio_v2_line_config_validate);
//   - a line's flags and output value come from the first attribute whose
//     mask names it, else the config's own flags and 0
//     (gpio_v2_line_config_flags, gpio_v2_line_config_output_value); flag
//     combinations are checked as gpio_v2_line_flags_validate does;
//   - setting values needs a line of the request in the mask
//     (linereq_set_values);
//   - a released line turns back into an input and keeps its pull (gpiod_free
//     -> the pin controller's free, bcm2835_pmx_gpio_disable_free): its pin
//     follows the bias it was requested with, or floats when none was asked.
//     A floating pin is reported as undefined; a floating RST/NMI counts as
//     held low (nothing pulls it up), a floating TEST as low (the MCU's own
//     pull-down). An open-drain line's high is not driven either;
//   - a chip path is a character device whose sysfs node
//     (/sys/dev/char/MAJOR:MINOR/subsystem) names the gpio bus; the port's
//     node names the tty class, as a UART's does.
//
// It takes over ioctl, open, open64, close, write, tcgetattr, tcsetattr,
// stat, stat64 and readlink, only for the port, the stand-in chips and their
// line requests; every other call goes to the C library.
//
// Setting, from the environment:
//   VANDREL_STAND_IN_LINES   the simulator's line socket (required)
//   VANDREL_STAND_IN_PORT    the simulator's serial device: it gets modem lines
//   VANDREL_STAND_IN_TTY     a file with the port's settings (struct termios,
//                            raw): read at the first open, written at every
//                            change, so the settings outlive the process
//   VANDREL_STAND_IN_SERIAL  a file with the port's serial flags in decimal:
//                            the port then answers TIOCGSERIAL/TIOCSSERIAL
//   VANDREL_STAND_IN_SERIAL_REFUSE  an errno number TIOCSSERIAL answers with
//   VANDREL_STAND_IN_CHIP    a path that opens as a GPIO chip of 8 lines
//   VANDREL_STAND_IN_LABEL   that chip's label
//   VANDREL_STAND_IN_NAMES   its line names by offset, comma-separated
//   VANDREL_STAND_IN_BUSY    OFFSET=CONSUMER: a line another consumer holds
//   VANDREL_STAND_IN_OTHER_CHIPS  PATH=LABEL,...: more chips, lines unwired
//   VANDREL_STAND_IN_DENIED  chip paths, comma-separated, whose open fails
//                            with EACCES (a user outside the gpio group)
//   VANDREL_STAND_IN_V1_ONLY 1: the kernel lacks the v2 uAPI
//   VANDREL_STAND_IN_WIRING  rst=SOURCE,test=SOURCE, a SOURCE being dtr, rts
//                            or gpioN, with a leading ~ for an inverter
//                            between it and the MCU's pin
//   VANDREL_STAND_IN_REPORT  a file the stand-in appends its events to, one
//                            line each (see report() calls)
//   VANDREL_STAND_IN_UART    1: the port is a built-in UART, whose output
//                            flush empties the queue (default: a USB adapter)
//   VANDREL_STAND_IN_DRIVER  no-set-termios: the port's driver has no
//                            set_termios (see above)
//   VANDREL_STAND_IN_SENT    a file the stand-in appends every byte to that
//                            left the queue for the MCU, in hex, one a line,
//                            after a line "speed N" at each change of speed
// A USB-serial adapter drives its pin low while the modem bit is set; a GPIO
// pin is the line's value, inverted by the kernel for an active-low line.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/gpio.h>
#include <linux/serial.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr unsigned kChipLines = 8;
constexpr const char *kChipMemfd = "vandrel-stand-in-chip";
constexpr const char *kRequestMemfd = "vandrel-stand-in-request";
// The stand-in chips' character devices: a major no real chip here has.
constexpr unsigned kChipMajor = 511;

struct Source {
  enum Kind { kNone, kDtr, kRts, kGpio } kind = kNone;
  unsigned offset = 0;
  bool inverted = false;
};

enum class Level { kLow, kHigh, kFloating };

// One line of the wired chip.
struct Line {
  bool requested = false;
  uint64_t flags = 0;  // as requested; the bias stays after release
  bool value = false;  // the logical value while requested
};

struct Chip {
  std::string path, label;
};

// The kernel's struct termios2, which <asm/termbits.h> would bring along with
// a struct termios that clashes with the C library's.
struct KernelTermios2 {
  uint32_t iflag, oflag, cflag, lflag;
  unsigned char line;
  unsigned char cc[19];
  uint32_t ispeed, ospeed;
};
constexpr unsigned long kSetTermios2 = _IOW('T', 0x2B, KernelTermios2);

struct State {
  bool loaded = false;
  std::string lines, port, ttyFile, serialFile, report, sentFile;
  bool uart = false;
  bool noSetTermios = false;
  int serialRefuse = 0;
  std::vector<Chip> chips;  // the first one is wired
  std::vector<std::string> denied;
  bool v1Only = false;
  std::string names[kChipLines];
  int busyOffset = -1;
  std::string busyConsumer;
  Source rst, test;
  int modemBits = 0;
  // The port's settings as the driver keeps them.
  bool ttyKnown = false;
  struct termios tty {};
  Line gpio[kChipLines];
  // The open line request's offsets by index.
  std::vector<unsigned> requestOffsets;
};

// Never destroyed: the exit destructor below still needs it after the
// process's static objects are gone.
State &state() {
  static State *s = new State;
  return *s;
}

std::string env(const char *name) {
  const char *value = getenv(name);
  return value != nullptr ? value : "";
}

std::vector<std::string> split(const std::string &text) {
  std::vector<std::string> items;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find(',', at);
    if (end == std::string::npos) end = text.size();
    items.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return items;
}

Source parseSource(const std::string &text) {
  Source source;
  std::string rest = text;
  if (!rest.empty() && rest[0] == '~') {
    source.inverted = true;
    rest.erase(0, 1);
  }
  if (rest == "dtr") {
    source.kind = Source::kDtr;
  } else if (rest == "rts") {
    source.kind = Source::kRts;
  } else if (rest.rfind("gpio", 0) == 0 && rest.size() > 4) {
    source.kind = Source::kGpio;
    source.offset = static_cast<unsigned>(atoi(rest.c_str() + 4));
  }
  return source;
}

State &setting() {
  State &s = state();
  if (s.loaded) return s;
  s.loaded = true;
  s.lines = env("VANDREL_STAND_IN_LINES");
  s.port = env("VANDREL_STAND_IN_PORT");
  if (!s.port.empty()) {
    char real[PATH_MAX];
    if (realpath(s.port.c_str(), real) != nullptr) s.port = real;
  }
  s.ttyFile = env("VANDREL_STAND_IN_TTY");
  s.serialFile = env("VANDREL_STAND_IN_SERIAL");
  s.serialRefuse = atoi(env("VANDREL_STAND_IN_SERIAL_REFUSE").c_str());
  s.report = env("VANDREL_STAND_IN_REPORT");
  s.sentFile = env("VANDREL_STAND_IN_SENT");
  s.uart = env("VANDREL_STAND_IN_UART") == "1";
  s.noSetTermios = env("VANDREL_STAND_IN_DRIVER") == "no-set-termios";
  if (const std::string chip = env("VANDREL_STAND_IN_CHIP"); !chip.empty()) {
    s.chips.push_back({chip, env("VANDREL_STAND_IN_LABEL")});
    for (const std::string &item : split(env("VANDREL_STAND_IN_OTHER_CHIPS"))) {
      const size_t eq = item.find('=');
      s.chips.push_back({item.substr(0, eq),
                         eq == std::string::npos ? "" : item.substr(eq + 1)});
    }
  }
  s.denied = split(env("VANDREL_STAND_IN_DENIED"));
  s.v1Only = env("VANDREL_STAND_IN_V1_ONLY") == "1";
  const std::vector<std::string> names = split(env("VANDREL_STAND_IN_NAMES"));
  for (unsigned i = 0; i < kChipLines && i < names.size(); ++i) {
    s.names[i] = names[i];
  }
  const std::string busy = env("VANDREL_STAND_IN_BUSY");
  if (const size_t eq = busy.find('='); eq != std::string::npos) {
    s.busyOffset = atoi(busy.substr(0, eq).c_str());
    s.busyConsumer = busy.substr(eq + 1);
  }
  for (const std::string &item : split(env("VANDREL_STAND_IN_WIRING"))) {
    if (item.rfind("rst=", 0) == 0) s.rst = parseSource(item.substr(4));
    if (item.rfind("test=", 0) == 0) s.test = parseSource(item.substr(5));
  }
  return s;
}

template <typename Fn>
Fn next(const char *name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

using IoctlFn = int (*)(int, unsigned long, ...);
using OpenFn = int (*)(const char *, int, ...);
using CloseFn = int (*)(int);
using WriteFn = ssize_t (*)(int, const void *, size_t);
using TcGetFn = int (*)(int, struct termios *);
using TcSetFn = int (*)(int, int, const struct termios *);
using StatFn = int (*)(const char *, struct stat *);
using ReadlinkFn = ssize_t (*)(const char *, char *, size_t);

IoctlFn realIoctl() {
  static IoctlFn fn = next<IoctlFn>("ioctl");
  return fn;
}
ReadlinkFn realReadlink() {
  static ReadlinkFn fn = next<ReadlinkFn>("readlink");
  return fn;
}

void report(const std::string &line) {
  const State &s = state();
  if (s.report.empty()) return;
  static OpenFn open = next<OpenFn>("open");
  static CloseFn close = next<CloseFn>("close");
  static WriteFn write = next<WriteFn>("write");
  const int fd =
      open(s.report.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string text = line + "\n";
  (void)!write(fd, text.data(), text.size());
  close(fd);
}

// What the descriptor names, as /proc/self/fd shows it.
std::string target(int fd) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char path[PATH_MAX];
  const ssize_t n = realReadlink()(link, path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

bool isMemfd(int fd, const std::string &name) {
  return target(fd).rfind("/memfd:" + name + " ", 0) == 0;
}

bool isPortFd(const State &s, int fd) {
  return !s.port.empty() && fd >= 0 && target(fd) == s.port;
}

// The stand-in chip that fd is open on, or -1.
int chipOfFd(const State &s, int fd) {
  const std::string name = target(fd);
  for (size_t i = 0; i < s.chips.size(); ++i) {
    if (name.rfind(
            "/memfd:" + std::string(kChipMemfd) + std::to_string(i) + " ", 0) ==
        0) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

int chipOfPath(const State &s, const char *path) {
  for (size_t i = 0; path != nullptr && i < s.chips.size(); ++i) {
    if (s.chips[i].path == path) return static_cast<int>(i);
  }
  return -1;
}

// --- the serial port's settings -------------------------------------------

void saveTty(const State &s) {
  if (s.ttyFile.empty()) return;
  static OpenFn open = next<OpenFn>("open");
  static CloseFn close = next<CloseFn>("close");
  static WriteFn write = next<WriteFn>("write");
  const int fd =
      open(s.ttyFile.c_str(), O_WRONLY | O_TRUNC | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  (void)!write(fd, &s.tty, sizeof s.tty);
  close(fd);
}

// What the pty beneath is given of the settings: a UART takes the character
// format, the pty ignores it, and the C library would refuse the parity that
// the pty drops.
const struct termios &forwardable(const struct termios &settings) {
  static struct termios forwarded;
  forwarded = settings;
  forwarded.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR);
  forwarded.c_cflag |= CS8;
  return forwarded;
}

void lineFormatChanged(const struct termios &settings, uint64_t speed);
uint64_t bitsPerSecond(speed_t speed);

// The settings the driver holds, from the file when there is one, else from
// the device itself the first time.
void loadTty(State &s, int fd) {
  if (s.ttyKnown) return;
  if (!s.ttyFile.empty()) {
    static OpenFn open = next<OpenFn>("open");
    static CloseFn close = next<CloseFn>("close");
    const int file = open(s.ttyFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (file >= 0) {
      s.ttyKnown = read(file, &s.tty, sizeof s.tty) ==
                   static_cast<ssize_t>(sizeof s.tty);
      close(file);
    }
  }
  if (!s.ttyKnown) {
    static TcGetFn tcget = next<TcGetFn>("tcgetattr");
    s.ttyKnown = tcget(fd, &s.tty) == 0;
  } else {
    // The pty beneath takes the kept settings, its speed above all.
    static TcSetFn tcset = next<TcSetFn>("tcsetattr");
    tcset(fd, TCSANOW, &forwardable(s.tty));
  }
  if (s.ttyKnown) lineFormatChanged(s.tty, bitsPerSecond(cfgetospeed(&s.tty)));
}

std::string ttyFlags(const struct termios &t) {
  struct Flag {
    const char *name;
    tcflag_t termios::*field;
    tcflag_t mask, value;
  };
  static const Flag kFlags[] = {
      {"CS5", &termios::c_cflag, CSIZE, CS5},
      {"CS6", &termios::c_cflag, CSIZE, CS6},
      {"CS7", &termios::c_cflag, CSIZE, CS7},
      {"CS8", &termios::c_cflag, CSIZE, CS8},
      {"PARENB", &termios::c_cflag, PARENB, PARENB},
      {"PARODD", &termios::c_cflag, PARODD, PARODD},
      {"CMSPAR", &termios::c_cflag, CMSPAR, CMSPAR},
      {"CSTOPB", &termios::c_cflag, CSTOPB, CSTOPB},
      {"CRTSCTS", &termios::c_cflag, CRTSCTS, CRTSCTS},
      {"HUPCL", &termios::c_cflag, HUPCL, HUPCL},
      {"IXON", &termios::c_iflag, IXON, IXON},
      {"IXOFF", &termios::c_iflag, IXOFF, IXOFF},
      {"IXANY", &termios::c_iflag, IXANY, IXANY},
      {"INPCK", &termios::c_iflag, INPCK, INPCK},
      {"ISTRIP", &termios::c_iflag, ISTRIP, ISTRIP},
  };
  std::string text;
  for (const Flag &flag : kFlags) {
    if ((t.*flag.field & flag.mask) == flag.value) {
      text += text.empty() ? "" : " ";
      text += flag.name;
    }
  }
  return text;
}

// The parity bit the host sends with `byte`, or -1 when it sends none.
int parityBit(const struct termios &t, unsigned char byte) {
  if ((t.c_cflag & PARENB) == 0) return -1;
  if ((t.c_cflag & CMSPAR) != 0) return (t.c_cflag & PARODD) != 0 ? 1 : 0;
  const int ones = __builtin_popcount(byte);
  return ((ones & 1) != 0) != ((t.c_cflag & PARODD) != 0) ? 1 : 0;
}

// Whether the MCU's UART (8 data bits, even parity) stores the character.
bool mcuTakes(const struct termios &t, unsigned char byte) {
  if ((t.c_cflag & CSIZE) != CS8) return false;
  return parityBit(t, byte) == (__builtin_popcount(byte) & 1);
}

int failWith(int error) {
  errno = error;
  return -1;
}

// --- the output queue -------------------------------------------------------

constexpr size_t kQueueSize = 4096;
constexpr auto kClosingWait = std::chrono::seconds(30);

// What waits to leave through the port. Its own lock: the bytes leave on a
// thread of their own, as the adapter sends them while the process sleeps.
struct OutputQueue {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<unsigned char> bytes;
  int fd = -1;               // the port's descriptor they leave through
  struct termios format {};  // the settings in force, for the format
  uint64_t speed = 9600;     // the line speed in force, bits per second
  uint64_t sentSpeed = 0;    // the speed last written to the SENT file
  bool draining = false;
};

// Never destroyed, as state().
OutputQueue &queue() {
  static OutputQueue *q = new OutputQueue;
  return *q;
}

uint64_t bitsPerSecond(speed_t speed) {
  static const std::pair<speed_t, uint64_t> kSpeeds[] = {
      {B300, 300},       {B1200, 1200},     {B2400, 2400},
      {B4800, 4800},     {B9600, 9600},     {B19200, 19200},
      {B38400, 38400},   {B57600, 57600},   {B115200, 115200},
      {B230400, 230400}, {B460800, 460800}, {B921600, 921600}};
  for (const auto &[code, rate] : kSpeeds) {
    if (code == speed) return rate;
  }
  return 0;
}

void noteSent(OutputQueue &q, unsigned char byte) {
  const State &s = state();
  if (s.sentFile.empty()) return;
  static OpenFn open = next<OpenFn>("open");
  static CloseFn close = next<CloseFn>("close");
  static WriteFn write = next<WriteFn>("write");
  char text[48];
  int length = 0;
  if (q.sentSpeed != q.speed) {
    q.sentSpeed = q.speed;
    length = snprintf(text, sizeof text, "speed %llu\n",
                      static_cast<unsigned long long>(q.speed));
  }
  length += snprintf(text + length, sizeof text - static_cast<size_t>(length),
                     "%02X\n", byte);
  const int fd =
      open(s.sentFile.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  (void)!write(fd, text, static_cast<size_t>(length));
  close(fd);
}

// The front byte is on the wire for one character time, counted in TIOCOUTQ
// all the while, and reaches the MCU when its stop bit has gone.
void drainQueue() {
  static WriteFn write = next<WriteFn>("write");
  OutputQueue &q = queue();
  std::unique_lock<std::mutex> lock(q.mutex);
  for (;;) {
    q.changed.wait(lock, [&] { return !q.bytes.empty(); });
    const uint64_t speed = std::max<uint64_t>(q.speed, 1);
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::microseconds(11000000 / speed));
    lock.lock();
    if (q.bytes.empty()) continue;  // a UART's flush took it
    const unsigned char byte = q.bytes.front();
    q.bytes.pop_front();
    if (q.fd >= 0 && mcuTakes(q.format, byte)) {
      (void)!write(q.fd, &byte, 1);
      noteSent(q, byte);
    }
    q.changed.notify_all();
  }
}

// Takes what fits of the bytes; -1 with EAGAIN when nothing does and the
// descriptor does not wait.
ssize_t enqueue(int fd, const unsigned char *bytes, size_t count) {
  OutputQueue &q = queue();
  std::unique_lock<std::mutex> lock(q.mutex);
  if (!q.draining) {
    q.draining = true;
    std::thread(drainQueue).detach();
  }
  q.fd = fd;
  const bool waits = (fcntl(fd, F_GETFL) & O_NONBLOCK) == 0;
  if (q.bytes.size() >= kQueueSize) {
    if (!waits) return failWith(EAGAIN);
    q.changed.wait(lock, [&] { return q.bytes.size() < kQueueSize; });
  }
  const size_t taken = std::min(count, kQueueSize - q.bytes.size());
  q.bytes.insert(q.bytes.end(), bytes, bytes + taken);
  q.changed.notify_all();
  return static_cast<ssize_t>(taken);
}

int queuedBytes() {
  OutputQueue &q = queue();
  const std::lock_guard<std::mutex> lock(q.mutex);
  return static_cast<int>(q.bytes.size());
}

// Waits until the queue is empty or `limit` has passed, then drops the rest.
void waitUntilSent(std::chrono::steady_clock::duration limit) {
  OutputQueue &q = queue();
  std::unique_lock<std::mutex> lock(q.mutex);
  q.changed.wait_for(lock, limit, [&] { return q.bytes.empty(); });
  q.bytes.clear();
}

void lineFormatChanged(const struct termios &settings, uint64_t speed) {
  OutputQueue &q = queue();
  const std::lock_guard<std::mutex> lock(q.mutex);
  q.format = settings;
  if (speed != 0) q.speed = speed;
}

// --- the pins ---------------------------------------------------------------

int effectiveModemBits(const State &s) {
  int bits = s.modemBits;
  // Hardware flow control: the adapter asserts RTS while it can take bytes.
  if (s.ttyKnown && (s.tty.c_cflag & CRTSCTS) != 0) bits |= TIOCM_RTS;
  return bits;
}

Level gpioLevel(const State &s, unsigned offset) {
  if (offset >= kChipLines) return Level::kFloating;
  const Line &line = s.gpio[offset];
  if (line.requested) {
    const bool high =
        line.value != ((line.flags & GPIO_V2_LINE_FLAG_ACTIVE_LOW) != 0);
    const bool driven =
        !high || (line.flags & GPIO_V2_LINE_FLAG_OPEN_DRAIN) == 0;
    if (driven) return high ? Level::kHigh : Level::kLow;
  }
  if ((line.flags & GPIO_V2_LINE_FLAG_BIAS_PULL_UP) != 0) return Level::kHigh;
  if ((line.flags & GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN) != 0) return Level::kLow;
  return Level::kFloating;
}

Level pinLevel(const State &s, const Source &source) {
  Level level = Level::kFloating;
  const int bits = effectiveModemBits(s);
  switch (source.kind) {
    case Source::kNone:
      return Level::kFloating;
    case Source::kDtr:
      level = (bits & TIOCM_DTR) == 0 ? Level::kHigh : Level::kLow;
      break;
    case Source::kRts:
      level = (bits & TIOCM_RTS) == 0 ? Level::kHigh : Level::kLow;
      break;
    case Source::kGpio:
      level = gpioLevel(s, source.offset);
      break;
  }
  if (level == Level::kFloating || !source.inverted) return level;
  return level == Level::kHigh ? Level::kLow : Level::kHigh;
}

const char *levelName(Level level, const char *high, const char *low) {
  return level == Level::kFloating ? "undefined"
         : level == Level::kHigh   ? high
                                   : low;
}

// Sends both pins to the simulator; false when it did not take them.
bool pushPins() {
  const State &s = state();
  const Level rst = pinLevel(s, s.rst);
  const Level test = pinLevel(s, s.test);
  report(std::string("pins RST/NMI ") + levelName(rst, "released", "held") +
         " TEST " + levelName(test, "high", "low"));
  static CloseFn close = next<CloseFn>("close");
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  snprintf(address.sun_path, sizeof address.sun_path, "%s", s.lines.c_str());
  bool ok =
      connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
  char request[32];
  // Undefined counts as low on both pins: reset held, TEST low.
  const int length =
      snprintf(request, sizeof request, "0 0 %d\n0 1 %d\n",
               rst == Level::kHigh ? 0 : 1, test == Level::kHigh ? 1 : 0);
  ok = ok &&
       send(fd, request, static_cast<size_t>(length), MSG_NOSIGNAL) == length;
  // Two answers, "0\n" each when the simulator took the levels.
  std::string answers;
  while (ok && answers.size() < 4) {
    char buffer[8];
    const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    answers.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  return ok && answers == "0\n0\n";
}

// --- serial port ioctls -----------------------------------------------------

int readSerialFlags(const State &s) {
  static OpenFn open = next<OpenFn>("open");
  static CloseFn close = next<CloseFn>("close");
  char text[32] = {};
  const int fd = open(s.serialFile.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  (void)!read(fd, text, sizeof text - 1);
  close(fd);
  return atoi(text);
}

void writeSerialFlags(const State &s, int flags) {
  static OpenFn open = next<OpenFn>("open");
  static CloseFn close = next<CloseFn>("close");
  static WriteFn write = next<WriteFn>("write");
  const int fd = open(s.serialFile.c_str(),
                      O_WRONLY | O_TRUNC | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string text = std::to_string(flags) + "\n";
  (void)!write(fd, text.data(), text.size());
  close(fd);
}

// Returns 1 when the request is not the stand-in's to answer.
int portIoctl(int fd, unsigned long request, void *argument, int &result) {
  State &s = state();
  result = 0;
  if (request == TIOCMGET) {
    *static_cast<int *>(argument) =
        effectiveModemBits(s) | TIOCM_DSR | TIOCM_CTS;
    return 0;
  }
  if (request == TIOCOUTQ) {
    *static_cast<int *>(argument) = queuedBytes();
    return 0;
  }
  if (request == TIOCMBIS || request == TIOCMBIC) {
    const int bits = *static_cast<int *>(argument);
    if (request == TIOCMBIS) s.modemBits |= bits;
    if (request == TIOCMBIC) s.modemBits &= ~bits;
    result = pushPins() ? 0 : failWith(EIO);
    return 0;
  }
  if (!s.serialFile.empty() &&
      (request == TIOCGSERIAL || request == TIOCSSERIAL)) {
    auto *serial = static_cast<serial_struct *>(argument);
    if (request == TIOCGSERIAL) {
      *serial = serial_struct{};
      serial->type = PORT_16550A;
      serial->flags = readSerialFlags(s);
      return 0;
    }
    if (s.serialRefuse != 0) {
      result = failWith(s.serialRefuse);
      return 0;
    }
    writeSerialFlags(s, serial->flags);
    report("serial low-latency " +
           std::to_string((serial->flags & ASYNC_LOW_LATENCY) != 0 ? 1 : 0));
    return 0;
  }
  (void)fd;
  return 1;
}

// --- GPIO chip ioctls -------------------------------------------------------

void copyText(char *field, size_t size, const std::string &text) {
  memset(field, 0, size);
  memcpy(field, text.data(), std::min(text.size(), size - 1));
}

template <typename T, size_t N>
bool allZero(const T (&padding)[N]) {
  for (const T &word : padding) {
    if (word != 0) return false;
  }
  return true;
}

bool isV2(unsigned long request) {
  return request == GPIO_V2_GET_LINEINFO_IOCTL ||
         request == GPIO_V2_GET_LINEINFO_WATCH_IOCTL ||
         request == GPIO_V2_GET_LINE_IOCTL ||
         request == GPIO_V2_LINE_SET_CONFIG_IOCTL ||
         request == GPIO_V2_LINE_GET_VALUES_IOCTL ||
         request == GPIO_V2_LINE_SET_VALUES_IOCTL;
}

// A line's flags: the first attribute that names it, else the config's.
uint64_t lineFlags(const gpio_v2_line_config &config, unsigned index) {
  for (unsigned a = 0; a < config.num_attrs; ++a) {
    const gpio_v2_line_config_attribute &attr = config.attrs[a];
    if (attr.attr.id == GPIO_V2_LINE_ATTR_ID_FLAGS &&
        (attr.mask & (uint64_t{1} << index)) != 0) {
      return attr.attr.flags;
    }
  }
  return config.flags;
}

bool lineValue(const gpio_v2_line_config &config, unsigned index) {
  for (unsigned a = 0; a < config.num_attrs; ++a) {
    const gpio_v2_line_config_attribute &attr = config.attrs[a];
    if (attr.attr.id == GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES &&
        (attr.mask & (uint64_t{1} << index)) != 0) {
      return (attr.attr.values & (uint64_t{1} << index)) != 0;
    }
  }
  return false;
}

bool flagsValid(uint64_t flags) {
  constexpr uint64_t kValid =
      GPIO_V2_LINE_FLAG_ACTIVE_LOW | GPIO_V2_LINE_FLAG_INPUT |
      GPIO_V2_LINE_FLAG_OUTPUT | GPIO_V2_LINE_FLAG_EDGE_RISING |
      GPIO_V2_LINE_FLAG_EDGE_FALLING | GPIO_V2_LINE_FLAG_OPEN_DRAIN |
      GPIO_V2_LINE_FLAG_OPEN_SOURCE | GPIO_V2_LINE_FLAG_BIAS_PULL_UP |
      GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN | GPIO_V2_LINE_FLAG_BIAS_DISABLED |
      GPIO_V2_LINE_FLAG_EVENT_CLOCK_REALTIME;
  constexpr uint64_t kEdges =
      GPIO_V2_LINE_FLAG_EDGE_RISING | GPIO_V2_LINE_FLAG_EDGE_FALLING;
  constexpr uint64_t kDrive =
      GPIO_V2_LINE_FLAG_OPEN_DRAIN | GPIO_V2_LINE_FLAG_OPEN_SOURCE;
  constexpr uint64_t kBias = GPIO_V2_LINE_FLAG_BIAS_PULL_UP |
                             GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN |
                             GPIO_V2_LINE_FLAG_BIAS_DISABLED;
  const bool input = (flags & GPIO_V2_LINE_FLAG_INPUT) != 0;
  const bool output = (flags & GPIO_V2_LINE_FLAG_OUTPUT) != 0;
  if ((flags & ~kValid) != 0 || (input && output)) return false;
  if ((flags & kEdges) != 0 && !input) return false;
  if ((flags & kDrive) != 0 && !output) return false;
  if ((flags & kDrive) == kDrive) return false;
  if ((flags & kBias) != 0 && !input && !output) return false;
  return __builtin_popcountll(flags & kBias) <= 1;
}

std::string describeFlags(uint64_t flags) {
  std::string text =
      (flags & GPIO_V2_LINE_FLAG_OUTPUT) != 0 ? "output" : "input";
  if ((flags & GPIO_V2_LINE_FLAG_ACTIVE_LOW) != 0) text += " active-low";
  if ((flags & GPIO_V2_LINE_FLAG_OPEN_DRAIN) != 0) text += " open-drain";
  if ((flags & GPIO_V2_LINE_FLAG_OPEN_SOURCE) != 0) text += " open-source";
  if ((flags & GPIO_V2_LINE_FLAG_BIAS_PULL_UP) != 0) text += " pull-up";
  if ((flags & GPIO_V2_LINE_FLAG_BIAS_PULL_DOWN) != 0) text += " pull-down";
  if ((flags & GPIO_V2_LINE_FLAG_BIAS_DISABLED) != 0) text += " bias-disabled";
  return text;
}

int lineRequest(gpio_v2_line_request *line) {
  State &s = state();
  const gpio_v2_line_config &config = line->config;
  if (line->num_lines < 1 || line->num_lines > GPIO_V2_LINES_MAX ||
      !allZero(line->padding) || !allZero(config.padding) ||
      config.num_attrs > GPIO_V2_LINE_NUM_ATTRS_MAX) {
    return failWith(EINVAL);
  }
  for (unsigned i = 0; i < line->num_lines; ++i) {
    if (!flagsValid(lineFlags(config, i))) return failWith(EINVAL);
  }
  for (unsigned i = 0; i < line->num_lines; ++i) {
    const unsigned offset = line->offsets[i];
    if (offset >= kChipLines) return failWith(EINVAL);
    if (static_cast<int>(offset) == s.busyOffset || s.gpio[offset].requested) {
      return failWith(EBUSY);
    }
    for (unsigned j = 0; j < i; ++j) {
      if (line->offsets[j] == offset) return failWith(EBUSY);
    }
    // Outputs only, as the transport must ask for them.
    if ((lineFlags(config, i) & GPIO_V2_LINE_FLAG_OUTPUT) == 0) {
      return failWith(EINVAL);
    }
  }
  const int fd = memfd_create(kRequestMemfd, MFD_CLOEXEC);
  if (fd < 0) return -1;
  s.requestOffsets.clear();
  for (unsigned i = 0; i < line->num_lines; ++i) {
    Line &gpio = s.gpio[line->offsets[i]];
    gpio.requested = true;
    gpio.flags = lineFlags(config, i);
    gpio.value = lineValue(config, i);
    s.requestOffsets.push_back(line->offsets[i]);
    report("gpio line " + std::to_string(line->offsets[i]) + " requested " +
           describeFlags(gpio.flags) + " value " + (gpio.value ? "1" : "0"));
  }
  line->fd = fd;
  if (!pushPins()) {
    static CloseFn close = next<CloseFn>("close");
    close(fd);
    for (unsigned offset : s.requestOffsets) s.gpio[offset].requested = false;
    s.requestOffsets.clear();
    return failWith(EIO);
  }
  return 0;
}

int chipIoctl(int chip, unsigned long request, void *argument) {
  State &s = state();
  if (s.v1Only && isV2(request)) return failWith(EINVAL);
  if (request == GPIO_GET_CHIPINFO_IOCTL) {
    auto *info = static_cast<gpiochip_info *>(argument);
    const std::string &path = s.chips[static_cast<size_t>(chip)].path;
    copyText(info->name, sizeof info->name, path.substr(path.rfind('/') + 1));
    copyText(info->label, sizeof info->label,
             s.chips[static_cast<size_t>(chip)].label);
    info->lines = kChipLines;
    return 0;
  }
  if (request == GPIO_V2_GET_LINEINFO_IOCTL) {
    auto *info = static_cast<gpio_v2_line_info *>(argument);
    const unsigned offset = info->offset;
    if (offset >= kChipLines || !allZero(info->padding)) {
      return failWith(EINVAL);
    }
    *info = gpio_v2_line_info{};
    info->offset = offset;
    if (chip != 0) return 0;
    copyText(info->name, sizeof info->name, s.names[offset]);
    if (static_cast<int>(offset) == s.busyOffset) {
      info->flags = GPIO_V2_LINE_FLAG_USED | GPIO_V2_LINE_FLAG_OUTPUT;
      copyText(info->consumer, sizeof info->consumer, s.busyConsumer);
    }
    return 0;
  }
  if (request == GPIO_V2_GET_LINE_IOCTL) {
    // Only the wired chip's lines reach the MCU.
    if (chip != 0) return failWith(EBUSY);
    return lineRequest(static_cast<gpio_v2_line_request *>(argument));
  }
  return failWith(EINVAL);
}

int requestIoctl(unsigned long request, void *argument) {
  State &s = state();
  if (s.v1Only && isV2(request)) return failWith(EINVAL);
  if (request != GPIO_V2_LINE_SET_VALUES_IOCTL) return failWith(EINVAL);
  const auto *values = static_cast<const gpio_v2_line_values *>(argument);
  const size_t count = s.requestOffsets.size();
  const uint64_t inRequest =
      count >= 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1;
  if ((values->mask & inRequest) == 0) return failWith(EINVAL);
  for (size_t i = 0; i < count; ++i) {
    if ((values->mask & (uint64_t{1} << i)) != 0) {
      s.gpio[s.requestOffsets[i]].value =
          (values->bits & (uint64_t{1} << i)) != 0;
    }
  }
  return pushPins() ? 0 : failWith(EIO);
}

// The request's lines turn into inputs; each keeps its bias.
void releaseRequest() {
  State &s = state();
  if (s.requestOffsets.empty()) return;
  for (unsigned offset : s.requestOffsets) {
    Line &line = s.gpio[offset];
    line.requested = false;
    const Level level = gpioLevel(s, offset);
    report("gpio line " + std::to_string(offset) + " released " +
           levelName(level, "pulled up", "pulled down"));
  }
  s.requestOffsets.clear();
  pushPins();
}

// --- opens and closes -------------------------------------------------------

bool isPortPath(const State &s, const char *path) {
  if (s.port.empty() || path == nullptr) return false;
  char real[PATH_MAX];
  return realpath(path, real) != nullptr && s.port == real;
}

int openPath(const char *path, int flags, mode_t mode, bool large) {
  State &s = setting();
  if (const int chip = chipOfPath(s, path); chip >= 0) {
    if (std::find(s.denied.begin(), s.denied.end(), path) != s.denied.end()) {
      return failWith(EACCES);
    }
    return memfd_create((kChipMemfd + std::to_string(chip)).c_str(),
                        (flags & O_CLOEXEC) ? MFD_CLOEXEC : 0);
  }
  static OpenFn open = next<OpenFn>("open");
  static OpenFn open64 = next<OpenFn>("open64");
  const int fd = (large ? open64 : open)(path, flags, mode);
  // The pins are the board's, so this reaches a job of another process on
  // the same port too, as a real adapter's open does.
  if (fd >= 0 && (flags & O_PATH) == 0 && isPortPath(s, path)) {
    const int error = errno;
    loadTty(s, fd);
    report("port open");
    if (cfgetospeed(&s.tty) != B0) {
      s.modemBits |= TIOCM_DTR | TIOCM_RTS;
      pushPins();
    }
    errno = error;
  }
  return fd;
}

// Other descriptors of this process that name the port, besides `except`.
bool portHeldElsewhere(const State &s, int except) {
  DIR *dir = opendir("/proc/self/fd");
  if (dir == nullptr) return false;
  const int own = dirfd(dir);
  bool held = false;
  while (const dirent *entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = atoi(entry->d_name);
    if (fd != own && fd != except && isPortFd(s, fd)) held = true;
  }
  closedir(dir);
  return held;
}

void lastPortClose(State &s) {
  if ((s.tty.c_cflag & HUPCL) != 0) {
    report("port last close hupcl");
    s.modemBits &= ~(TIOCM_DTR | TIOCM_RTS);
    pushPins();
  } else {
    report("port last close -hupcl");
  }
}

// What the kernel does to what the process still holds when it exits.
__attribute__((destructor)) void atExit() {
  State &s = state();
  if (!s.loaded) return;
  releaseRequest();
  if (portHeldElsewhere(s, -1)) {
    waitUntilSent(kClosingWait);
    lastPortClose(s);
  }
}

}  // namespace

extern "C" {

// The project builds with hidden symbols; these must be seen to take over.
#define STAND_IN_EXPORT __attribute__((visibility("default")))

STAND_IN_EXPORT int ioctl(int fd, unsigned long request, ...) __THROW {
  va_list args;
  va_start(args, request);
  void *argument = va_arg(args, void *);
  va_end(args);
  State &s = setting();
  if (isPortFd(s, fd)) {
    int result = 0;
    if (portIoctl(fd, request, argument, result) == 0) return result;
  }
  if (!s.chips.empty() &&
      ((request >> _IOC_TYPESHIFT) & _IOC_TYPEMASK) == 0xB4) {
    if (const int chip = chipOfFd(s, fd); chip >= 0) {
      return chipIoctl(chip, request, argument);
    }
    if (isMemfd(fd, kRequestMemfd)) return requestIoctl(request, argument);
  }
  // Nothing of the format or speed reaches a driver without set_termios.
  if (request == kSetTermios2 && s.noSetTermios && s.ttyKnown &&
      isPortFd(s, fd)) {
    return 0;
  }
  const int result = realIoctl()(fd, request, argument);
  // A speed set through termios2 is part of the settings the driver keeps.
  if (result == 0 && request == kSetTermios2 && s.ttyKnown && isPortFd(s, fd)) {
    const speed_t speed = static_cast<const KernelTermios2 *>(argument)->ospeed;
    struct termios rated = s.tty;
    if (cfsetspeed(&rated, speed) == 0) s.tty = rated;
    lineFormatChanged(s.tty, speed);
  }
  return result;
}

STAND_IN_EXPORT int open(const char *path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode =
      (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0;
  va_end(args);
  return openPath(path, flags, mode, false);
}

STAND_IN_EXPORT int open64(const char *path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode =
      (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0;
  va_end(args);
  return openPath(path, flags, mode, true);
}

STAND_IN_EXPORT int close(int fd) {
  static CloseFn real = next<CloseFn>("close");
  State &s = setting();
  if (isMemfd(fd, kRequestMemfd)) {
    const int result = real(fd);
    releaseRequest();
    return result;
  }
  if (isPortFd(s, fd)) {
    const bool last = !portHeldElsewhere(s, fd);
    if (last) {
      waitUntilSent(kClosingWait);
      const std::lock_guard<std::mutex> lock(queue().mutex);
      queue().fd = -1;
    }
    const int result = real(fd);
    if (last) {
      lastPortClose(s);
    } else {
      report("port close");
    }
    return result;
  }
  return real(fd);
}

STAND_IN_EXPORT ssize_t write(int fd, const void *buffer, size_t count) {
  static WriteFn real = next<WriteFn>("write");
  State &s = setting();
  if (count == 0 || !s.ttyKnown || !isPortFd(s, fd)) {
    return real(fd, buffer, count);
  }
  return enqueue(fd, static_cast<const unsigned char *>(buffer), count);
}

STAND_IN_EXPORT int tcflush(int fd, int queueSelector) __THROW {
  using TcFlushFn = int (*)(int, int);
  static TcFlushFn real = next<TcFlushFn>("tcflush");
  State &s = setting();
  const int result = real(fd, queueSelector);
  if (result == 0 && s.uart && isPortFd(s, fd) &&
      (queueSelector == TCOFLUSH || queueSelector == TCIOFLUSH)) {
    waitUntilSent(std::chrono::seconds(0));
  }
  return result;
}

STAND_IN_EXPORT int tcdrain(int fd) {
  using TcDrainFn = int (*)(int);
  static TcDrainFn real = next<TcDrainFn>("tcdrain");
  State &s = setting();
  if (isPortFd(s, fd)) {
    OutputQueue &q = queue();
    std::unique_lock<std::mutex> lock(q.mutex);
    q.changed.wait(lock, [&] { return q.bytes.empty(); });
  }
  return real(fd);
}

STAND_IN_EXPORT int tcgetattr(int fd, struct termios *settings) __THROW {
  static TcGetFn real = next<TcGetFn>("tcgetattr");
  State &s = setting();
  const int result = real(fd, settings);
  if (result == 0 && isPortFd(s, fd)) {
    loadTty(s, fd);
    *settings = s.tty;
  }
  return result;
}

STAND_IN_EXPORT int tcsetattr(int fd, int when,
                              const struct termios *settings) __THROW {
  static TcSetFn real = next<TcSetFn>("tcsetattr");
  State &s = setting();
  if (!isPortFd(s, fd)) return real(fd, when, settings);
  struct termios asked = *settings;
  if (s.noSetTermios && s.ttyKnown) {
    constexpr tcflag_t kSoftware = HUPCL | CREAD | CLOCAL;
    asked.c_cflag = (asked.c_cflag & kSoftware) | (s.tty.c_cflag & ~kSoftware);
    cfsetispeed(&asked, cfgetispeed(&s.tty));
    cfsetospeed(&asked, cfgetospeed(&s.tty));
    settings = &asked;
  }
  const int result = real(fd, when, &forwardable(*settings));
  if (result == 0) {
    const bool flowBefore = s.ttyKnown && (s.tty.c_cflag & CRTSCTS) != 0;
    s.tty = *settings;
    s.ttyKnown = true;
    lineFormatChanged(s.tty, bitsPerSecond(cfgetospeed(&s.tty)));
    saveTty(s);
    report("tty set " + ttyFlags(s.tty));
    if (flowBefore != ((s.tty.c_cflag & CRTSCTS) != 0)) pushPins();
  }
  return result;
}

STAND_IN_EXPORT int stat(const char *path, struct stat *info) __THROW {
  static StatFn real = next<StatFn>("stat");
  State &s = setting();
  if (const int chip = chipOfPath(s, path); chip >= 0) {
    *info = {};
    info->st_mode = S_IFCHR | 0660;
    info->st_rdev = makedev(kChipMajor, static_cast<unsigned>(chip));
    return 0;
  }
  return real(path, info);
}

STAND_IN_EXPORT int stat64(const char *path, struct stat64 *info) __THROW {
  using Stat64Fn = int (*)(const char *, struct stat64 *);
  static Stat64Fn real = next<Stat64Fn>("stat64");
  State &s = setting();
  if (const int chip = chipOfPath(s, path); chip >= 0) {
    *info = {};
    info->st_mode = S_IFCHR | 0660;
    info->st_rdev = makedev(kChipMajor, static_cast<unsigned>(chip));
    return 0;
  }
  return real(path, info);
}

STAND_IN_EXPORT ssize_t readlink(const char *path, char *buffer,
                                 size_t size) __THROW {
  State &s = setting();
  // The port is a serial device, which a pty's own node does not say.
  struct stat port {};
  if (!s.port.empty() && next<StatFn>("stat")(s.port.c_str(), &port) == 0) {
    const std::string node = "/sys/dev/char/" +
                             std::to_string(major(port.st_rdev)) + ":" +
                             std::to_string(minor(port.st_rdev)) + "/subsystem";
    if (node == path) {
      const std::string link = "../../../../class/tty";
      const size_t n = std::min(size, link.size());
      memcpy(buffer, link.data(), n);
      return static_cast<ssize_t>(n);
    }
  }
  for (size_t chip = 0; chip < s.chips.size(); ++chip) {
    const std::string node = "/sys/dev/char/" + std::to_string(kChipMajor) +
                             ":" + std::to_string(chip) + "/subsystem";
    if (node == path) {
      const std::string link = "../../../../bus/gpio";
      const size_t n = std::min(size, link.size());
      memcpy(buffer, link.data(), n);
      return static_cast<ssize_t>(n);
    }
  }
  return realReadlink()(path, buffer, size);
}

}  // extern "C"
