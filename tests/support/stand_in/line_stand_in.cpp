// Test-only stand-in for real control-line hardware, preloaded (LD_PRELOAD)
// below libVandrel so that its modem and gpiochip transports run unchanged
// against the simulator. It takes over exactly these calls:
//
//   ioctl(fd, TIOCMGET / TIOCMBIS / TIOCMBIC, ...) on the simulator's
//       pseudo-terminal, which has no modem lines of its own;
//   open() and open64() of the stand-in GPIO chip's path, and of the
//       simulator's pseudo-terminal, which raise DTR and RTS as Linux does on
//       every open of a serial port;
//   ioctl(fd, GPIO_GET_CHIPINFO_IOCTL / GPIO_V2_GET_LINEINFO_IOCTL /
//       GPIO_V2_GET_LINE_IOCTL, ...) on that chip, and
//       ioctl(fd, GPIO_V2_LINE_SET_VALUES_IOCTL, ...) on its line request.
//
// Every other call, and these calls on any other descriptor, go to the C
// library. A change of a modem bit or a GPIO value becomes the level of the
// MCU's RST/NMI and TEST pins, through the board's wiring, sent to the
// simulator's line service as "0 0 <reset held>" and "0 1 <TEST high>".
//
// Setting, from the environment:
//   VANDREL_STAND_IN_LINES   the simulator's line socket (required)
//   VANDREL_STAND_IN_PORT    the simulator's serial device: it gets modem lines
//   VANDREL_STAND_IN_CHIP    a path that opens as a GPIO chip of 8 lines
//   VANDREL_STAND_IN_LABEL   that chip's label
//   VANDREL_STAND_IN_NAMES   its line names by offset, comma-separated
//   VANDREL_STAND_IN_BUSY    OFFSET=CONSUMER: a line another consumer holds
//   VANDREL_STAND_IN_WIRING  rst=SOURCE,test=SOURCE, a SOURCE being dtr, rts
//                            or gpioN, with a leading ~ for an inverter
//                            between it and the MCU's pin
// A USB-serial adapter drives its pin low while the modem bit is set; a GPIO
// pin is the line's value, inverted by the kernel for an active-low line.
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/gpio.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>

namespace {

constexpr unsigned kChipLines = 8;
constexpr const char *kChipMemfd = "vandrel-stand-in-chip";
constexpr const char *kRequestMemfd = "vandrel-stand-in-request";

struct Source {
  enum Kind { kNone, kDtr, kRts, kGpio } kind = kNone;
  unsigned offset = 0;
  bool inverted = false;
};

struct State {
  bool loaded = false;
  std::string lines, port, chip, label;
  std::string names[kChipLines];
  int busyOffset = -1;
  std::string busyConsumer;
  Source rst, test;
  // Linux raises DTR and RTS when a serial port opens.
  int modemBits = TIOCM_DTR | TIOCM_RTS;
  // The one line request: offsets by index, active-low, values.
  unsigned requested = 0;
  unsigned offsets[2] = {};
  bool activeLow[2] = {};
  bool values[2] = {};
};

State &state() {
  static State s;
  return s;
}

std::string env(const char *name) {
  const char *value = getenv(name);
  return value != nullptr ? value : "";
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
  s.chip = env("VANDREL_STAND_IN_CHIP");
  s.label = env("VANDREL_STAND_IN_LABEL");
  const std::string names = env("VANDREL_STAND_IN_NAMES");
  size_t start = 0;
  for (unsigned i = 0; i < kChipLines && start <= names.size(); ++i) {
    const size_t comma = names.find(',', start);
    s.names[i] = names.substr(start, comma - start);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  const std::string busy = env("VANDREL_STAND_IN_BUSY");
  if (const size_t eq = busy.find('='); eq != std::string::npos) {
    s.busyOffset = atoi(busy.substr(0, eq).c_str());
    s.busyConsumer = busy.substr(eq + 1);
  }
  const std::string wiring = env("VANDREL_STAND_IN_WIRING");
  for (size_t at = 0; at < wiring.size();) {
    size_t end = wiring.find(',', at);
    if (end == std::string::npos) end = wiring.size();
    const std::string item = wiring.substr(at, end - at);
    if (item.rfind("rst=", 0) == 0) s.rst = parseSource(item.substr(4));
    if (item.rfind("test=", 0) == 0) s.test = parseSource(item.substr(5));
    at = end + 1;
  }
  return s;
}

using IoctlFn = int (*)(int, unsigned long, ...);
using OpenFn = int (*)(const char *, int, ...);

IoctlFn realIoctl() {
  static IoctlFn fn = reinterpret_cast<IoctlFn>(dlsym(RTLD_NEXT, "ioctl"));
  return fn;
}

// What the descriptor names, as /proc/self/fd shows it.
std::string target(int fd) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char path[PATH_MAX];
  const ssize_t n = readlink(link, path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

bool isMemfd(int fd, const char *name) {
  return target(fd).rfind(std::string("/memfd:") + name + " ", 0) == 0;
}

// The pin's level (true: high), or false when nothing drives it yet.
bool pinLevel(const State &s, const Source &source) {
  bool level = false;
  switch (source.kind) {
    case Source::kNone:
      return false;
    case Source::kDtr:
      level = (s.modemBits & TIOCM_DTR) == 0;
      break;
    case Source::kRts:
      level = (s.modemBits & TIOCM_RTS) == 0;
      break;
    case Source::kGpio:
      for (unsigned i = 0; i < s.requested; ++i) {
        if (s.offsets[i] == source.offset)
          level = s.values[i] != s.activeLow[i];
      }
      break;
  }
  return level != source.inverted;
}

// Sends both pins to the simulator; false when it did not take them.
bool pushPins() {
  const State &s = state();
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  snprintf(address.sun_path, sizeof address.sun_path, "%s", s.lines.c_str());
  bool ok =
      connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
  char request[32];
  const int length =
      snprintf(request, sizeof request, "0 0 %d\n0 1 %d\n",
               pinLevel(s, s.rst) ? 0 : 1, pinLevel(s, s.test) ? 1 : 0);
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

int failWith(int error) {
  errno = error;
  return -1;
}

int modemIoctl(int fd, unsigned long request, int *bits) {
  State &s = state();
  if (request == TIOCMGET) {
    *bits = s.modemBits | TIOCM_DSR | TIOCM_CTS;
    return 0;
  }
  (void)fd;
  if (request == TIOCMBIS) s.modemBits |= *bits;
  if (request == TIOCMBIC) s.modemBits &= ~*bits;
  return pushPins() ? 0 : failWith(EIO);
}

void copyText(char *field, size_t size, const std::string &text) {
  memset(field, 0, size);
  memcpy(field, text.data(), std::min(text.size(), size - 1));
}

int chipIoctl(unsigned long request, void *argument) {
  State &s = state();
  if (request == GPIO_GET_CHIPINFO_IOCTL) {
    auto *info = static_cast<gpiochip_info *>(argument);
    const size_t slash = s.chip.rfind('/');
    copyText(info->name, sizeof info->name, s.chip.substr(slash + 1));
    copyText(info->label, sizeof info->label, s.label);
    info->lines = kChipLines;
    return 0;
  }
  if (request == GPIO_V2_GET_LINEINFO_IOCTL) {
    auto *info = static_cast<gpio_v2_line_info *>(argument);
    const unsigned offset = info->offset;
    if (offset >= kChipLines) return failWith(EINVAL);
    *info = gpio_v2_line_info{};
    info->offset = offset;
    copyText(info->name, sizeof info->name, s.names[offset]);
    if (static_cast<int>(offset) == s.busyOffset) {
      info->flags = GPIO_V2_LINE_FLAG_USED | GPIO_V2_LINE_FLAG_OUTPUT;
      copyText(info->consumer, sizeof info->consumer, s.busyConsumer);
    }
    return 0;
  }
  if (request == GPIO_V2_GET_LINE_IOCTL) {
    auto *line = static_cast<gpio_v2_line_request *>(argument);
    const gpio_v2_line_config &config = line->config;
    if (line->num_lines < 1 || line->num_lines > 2 ||
        config.num_attrs > GPIO_V2_LINE_NUM_ATTRS_MAX) {
      return failWith(EINVAL);
    }
    for (unsigned i = 0; i < line->num_lines; ++i) {
      if (line->offsets[i] >= kChipLines) return failWith(EINVAL);
      if (static_cast<int>(line->offsets[i]) == s.busyOffset) {
        return failWith(EBUSY);
      }
    }
    // Outputs only, as the transport must ask for them.
    bool activeLow[2] = {(config.flags & GPIO_V2_LINE_FLAG_ACTIVE_LOW) != 0,
                         (config.flags & GPIO_V2_LINE_FLAG_ACTIVE_LOW) != 0};
    bool output[2] = {(config.flags & GPIO_V2_LINE_FLAG_OUTPUT) != 0,
                      (config.flags & GPIO_V2_LINE_FLAG_OUTPUT) != 0};
    bool values[2] = {};
    for (unsigned a = 0; a < config.num_attrs; ++a) {
      const gpio_v2_line_config_attribute &attr = config.attrs[a];
      for (unsigned i = 0; i < line->num_lines; ++i) {
        if ((attr.mask & (uint64_t{1} << i)) == 0) continue;
        if (attr.attr.id == GPIO_V2_LINE_ATTR_ID_FLAGS) {
          activeLow[i] = (attr.attr.flags & GPIO_V2_LINE_FLAG_ACTIVE_LOW) != 0;
          output[i] = (attr.attr.flags & GPIO_V2_LINE_FLAG_OUTPUT) != 0;
        } else if (attr.attr.id == GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES) {
          values[i] = (attr.attr.values & (uint64_t{1} << i)) != 0;
        }
      }
    }
    for (unsigned i = 0; i < line->num_lines; ++i) {
      if (!output[i]) return failWith(EINVAL);
    }
    const int fd = memfd_create(kRequestMemfd, MFD_CLOEXEC);
    if (fd < 0) return -1;
    s.requested = line->num_lines;
    for (unsigned i = 0; i < line->num_lines; ++i) {
      s.offsets[i] = line->offsets[i];
      s.activeLow[i] = activeLow[i];
      s.values[i] = values[i];
    }
    line->fd = fd;
    if (!pushPins()) {
      close(fd);
      return failWith(EIO);
    }
    return 0;
  }
  return failWith(ENOTTY);
}

int requestIoctl(unsigned long request, void *argument) {
  State &s = state();
  if (request != GPIO_V2_LINE_SET_VALUES_IOCTL) return failWith(ENOTTY);
  const auto *values = static_cast<const gpio_v2_line_values *>(argument);
  for (unsigned i = 0; i < s.requested; ++i) {
    if ((values->mask & (uint64_t{1} << i)) != 0) {
      s.values[i] = (values->bits & (uint64_t{1} << i)) != 0;
    }
  }
  return pushPins() ? 0 : failWith(EIO);
}

bool isPort(const State &s, const char *path) {
  if (s.port.empty() || path == nullptr) return false;
  char real[PATH_MAX];
  return realpath(path, real) != nullptr && s.port == real;
}

int openPath(const char *path, int flags, mode_t mode, bool large) {
  State &s = setting();
  if (!s.chip.empty() && path != nullptr && s.chip == path) {
    return memfd_create(kChipMemfd, (flags & O_CLOEXEC) ? MFD_CLOEXEC : 0);
  }
  static OpenFn open = reinterpret_cast<OpenFn>(dlsym(RTLD_NEXT, "open"));
  static OpenFn open64 = reinterpret_cast<OpenFn>(dlsym(RTLD_NEXT, "open64"));
  const int fd = (large ? open64 : open)(path, flags, mode);
  // The pins are the board's, so this reaches a job of another process on
  // the same port too, as a real adapter's open does.
  if (fd >= 0 && isPort(s, path)) {
    const int error = errno;
    s.modemBits = TIOCM_DTR | TIOCM_RTS;
    pushPins();
    errno = error;
  }
  return fd;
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
  const State &s = setting();
  const bool modem =
      request == TIOCMGET || request == TIOCMBIS || request == TIOCMBIC;
  if (modem && !s.port.empty() && target(fd) == s.port) {
    return modemIoctl(fd, request, static_cast<int *>(argument));
  }
  if (!s.chip.empty() &&
      ((request >> _IOC_TYPESHIFT) & _IOC_TYPEMASK) == 0xB4) {
    if (isMemfd(fd, kChipMemfd)) return chipIoctl(request, argument);
    if (isMemfd(fd, kRequestMemfd)) return requestIoctl(request, argument);
  }
  return realIoctl()(fd, request, argument);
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

}  // extern "C"
