// SPDX-License-Identifier: MIT
// The serial port to the MCU's bootstrap loader: opened exclusively, raw,
// 9600 baud, 8 data bits with even parity, and a 2-second read timeout per
// read call; plus the user-client connection that drives the control lines.
#include "serial/serial_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "Vandrel.h"
#include "common/port_lock.h"
#include "common/registry.h"
#include "common/unique_fd.h"
#include "host/line_service.h"
#include "host/serial_driver.h"
#include "util/check.h"
#include "util/events.h"
#include "util/export.h"
#include "util/waits.h"

extern "C" {
struct termios gSavedTtyAttributes;
uint32_t gUserClient;
}

namespace {

// What the open changed in the driver's read latency, for the close.
vandrel::host::SavedReadLatency gSavedReadLatency;

// The wiring's released lines are not "both modem bits clear", which a
// hang-up (HUPCL) leaves: the port runs the whole job with HUPCL off, and the
// settings put back at close keep it off, so neither a close nor a job killed
// with the port open drops the lines.
bool gCloseWithoutHangUp = false;

// The settings a close puts back: the ones found at open, less HUPCL where
// the wiring needs it off.
struct termios restorable() {
  struct termios settings = gSavedTtyAttributes;
  if (gCloseWithoutHangUp) settings.c_cflag &= ~HUPCL;
  return settings;
}

constexpr speed_t kOpenSpeed = B9600;
constexpr uint64_t kOpenLineSpeed = 9600;
constexpr cc_t kReadTimeoutTenths = 20;
constexpr uint64_t kReadLatencyMicroseconds = 1;
// The bound of one read call: VTIME above, kept by the library itself, so
// that neither a caller's signals nor settings that someone else put on the
// device (VMIN 1 waits for ever) can stretch it.
constexpr auto kReadTimeout =
    std::chrono::milliseconds(kReadTimeoutTenths * 100);
// A byte the driver cannot take within this time will not go out: the far
// side has stopped reading.
constexpr auto kWriteTimeout = std::chrono::seconds(2);
// The output of a close is at most one frame and the calibration byte; at
// the slowest line speed that leaves the port well within this time.
constexpr auto kDrainTimeout = std::chrono::seconds(5);

// The descriptor of the port that OpenSerialPort opened and that has not been
// closed since, -1 for none; and the number of the port closed last. A port
// may well be descriptor 0, and a closed port's number may since name a file
// of the caller's: the job tells a port from "no port" by these records,
// not by the number alone.
int gOpenPort = -1;
int gClosedPort = -1;
// The path the open port was opened by, for the messages and events of
// later calls, which get only its descriptor.
std::string gOpenPortPath;

void forgetPort(int fd) {
  if (fd != gOpenPort) return;
  gOpenPort = -1;
  gClosedPort = fd;
}

// Closes the descriptor on every failing path of the open; release() hands it
// to the caller once the port is ready. Once the raw settings are applied, a
// failing open also puts the saved ones back: a device left raw would make
// the next open fail (the C library reads the settings back and refuses what
// a pseudo-terminal silently dropped), and other users of the device would
// find it changed by an open that never succeeded.
class PortGuard {
 public:
  explicit PortGuard(int fd) : fd_(fd) {}
  PortGuard(const PortGuard &) = delete;
  PortGuard &operator=(const PortGuard &) = delete;
  // Puts the settings back before fd_ closes the descriptor.
  ~PortGuard() {
    if (fd_.get() == -1) return;
    vandrel::host::serialRestoreReadLatency(fd_.get(), gSavedReadLatency);
    if (restore_ != nullptr)
      vandrel::serial::applySettings(fd_.get(), *restore_);
    // Only an exclusive use that this open set is ours to clear: the flag
    // belongs to the tty, and a job that lost the lock would clear the
    // winner's.
    if (exclusive_) vandrel::serial::releaseExclusiveUse(fd_.get());
  }
  void restoreOnFailure(const struct termios &saved) { restore_ = &saved; }
  void exclusiveTaken() { exclusive_ = true; }
  int release() { return fd_.release(); }

 private:
  vandrel::UniqueFd fd_;
  const struct termios *restore_ = nullptr;
  bool exclusive_ = false;
};

// Descriptors 0-2 that are closed when the open starts are taken by /dev/null
// until it ends, so that neither the port nor a descriptor of the user
// client lands on one: a caller started with standard output closed would
// otherwise send its own printf output, and ours, to the MCU. Once the open
// ends they are closed again, as the caller had them.
class StandardStreamGuard {
 public:
  StandardStreamGuard() {
    for (int fd = 0; fd <= 2; ++fd) {
      if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
      // The lowest free descriptor: this one.
      const int placeholder = open("/dev/null", O_RDWR | O_CLOEXEC);
      if (placeholder == fd) {
        held_[fd] = true;
      } else if (placeholder != -1) {
        close(placeholder);
      }
    }
  }
  StandardStreamGuard(const StandardStreamGuard &) = delete;
  StandardStreamGuard &operator=(const StandardStreamGuard &) = delete;
  ~StandardStreamGuard() {
    for (int fd = 0; fd <= 2; ++fd) {
      if (held_[fd]) close(fd);
    }
  }

 private:
  bool held_[3] = {};
};

// The port's descriptor above 2: one opened while 0-2 were free could not be
// moved once the caller has it. -1 with errno when no descriptor is left.
int aboveStandardStreams(int fd) {
  if (fd == -1 || fd > 2) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  const int error = errno;
  close(fd);
  errno = error;
  return moved;
}

// Logs format with the path, then the error text and number of `error`.
// The event names the call that failed.
void logPathError(const char *format, const char *path, int error,
                  int operation) {
  logMessage(format, path, strerror(error), error);
  vandrel::events::systemError(operation, error, path);
}

// The line service's entry, or none once logged. The host layer's reason,
// when it has one, goes before the fixed message, so the fixed message stays
// the last line.
vandrel::host::EntryHandle findLineService(const char *path) {
  using namespace vandrel::host;
  MatchingCriteria *criteria = registryServiceMatching("VandrelIOCtrl");
  if (criteria == nullptr) {
    logMessage("### can't get matching dictionary\n");
    vandrel::events::systemError(kVandrelOpFindLineService, 0, path);
    return EntryHandle();
  }
  // The lookup takes the criteria over; the service entry is ours.
  EntryHandle service(registryGetMatchingService(criteria));
  if (!service) {
    // Out of descriptors the registry cannot be read at all: said as such,
    // before the fixed line, which would have the service missing.
    const int error = errno;
    if (error != 0) {
      logMessage("Error reading the registry for the line service - %s(%d).\n",
                 strerror(error), error);
    }
    logMessage("### can't find Halvex\n");
    vandrel::events::systemError(kVandrelOpFindLineService, error, path);
  }
  return service;
}

void logUserClientRefusal(int result, const std::string &why,
                          const char *path) {
  if (!why.empty()) logMessage("%s.\n", why.c_str());
  logMessage("### can't open Halvex: %d\n", result);
  vandrel::events::systemError(kVandrelOpUserClient, result < 0 ? -result : 0,
                               path);
}

// Everything of the line service that needs no port, before the port opens:
// the open raises DTR and RTS, which on a straight adapter holds the MCU in
// reset, so a service the open would refuse must not get that far. 0, or -1
// once logged.
int checkUserClient(const char *path) {
  const vandrel::host::EntryHandle service = findLineService(path);
  if (!service) return -1;
  std::string why;
  const int result = vandrel::host::userClientCheck(service.get(), 0,
                                                    gCloseWithoutHangUp, why);
  if (result != 0) {
    logUserClientRefusal(result, why, path);
    return -1;
  }
  return 0;
}

// Connects to the MCU control user client for the port open on fd; 0 on
// success, -1 once logged.
int openUserClient(int fd, const char *path) {
  const vandrel::host::EntryHandle service = findLineService(path);
  if (!service) return -1;
  uint32_t handle = 0;
  std::string why;
  const int result =
      vandrel::host::userClientOpen(service.get(), 0, fd, &handle, why);
  if (result != 0) {
    logUserClientRefusal(result, why, path);
    return -1;
  }
  gUserClient = handle;
  return 0;
}

// Whether the character format the driver holds now is the loader's 8E1.
// A driver without set_termios keeps its old format whatever was asked
// (tty_ioctl.c, tty_set_termios -> tty_termios_copy_hw), and some adapters
// cannot change theirs; the loader then hears nothing it can take. A
// pseudo-terminal has no format to apply (its driver forces 8N1) and passes.
bool evenParityApplied(int fd) {
  struct termios applied {};
  if (tcgetattr(fd, &applied) != 0) return true;  // nothing to judge by
  if ((applied.c_cflag & CSIZE) == CS8 && (applied.c_cflag & PARENB) != 0 &&
      (applied.c_cflag & (PARODD | CMSPAR)) == 0) {
    return true;
  }
  return vandrel::host::serialIsPseudoTerminal(fd);
}

void logParityRefused(const char *path) {
  const bool named = path != nullptr && path[0] != '\0';
  logMessage(
      "The serial driver of %s did not apply even parity: the MCU's loader "
      "takes only 8 data bits, even parity, 1 stop bit; use an adapter whose "
      "driver sets the character format.\n",
      named ? path : "the port");
  vandrel::events::systemError(kVandrelOpParity, EINVAL, path);
}

// Logs that another job has the port, with its holder when known.
void logPortInUse(const char *path, const std::string &holder, int error) {
  if (holder.empty()) {
    logMessage("Serial port %s is in use by another job - %s(%d).\n", path,
               strerror(error), error);
  } else {
    logMessage("Serial port %s is in use by another job, %s - %s(%d).\n", path,
               holder.c_str(), strerror(error), error);
  }
  if (vandrel::events::wanted()) {
    VandrelEvent event = vandrel::events::make(kVandrelEventSystemError);
    event.reason = kVandrelOpInUse;
    event.error = error;
    event.text = path;
    event.line = -1;
    event.detail = holder.empty() ? nullptr : holder.c_str();
    vandrel::events::send(event);
  }
}

}  // namespace

VANDREL_EXPORT int OpenSerialPort(const char *path) {
  // No path names no device: refused like a path that does not open, and
  // before a null reaches open() or a %s of the log.
  if (!VANDREL_CHECK(path != NULL)) return -1;
  // Before anything is opened.
  const StandardStreamGuard standardStreams;
  // A second job must leave the first one's transfer alone, root or not. Even
  // the open would not: it raises DTR and RTS, which on an adapter holds the
  // MCU in reset. So a port another job holds is not opened at all.
  std::string holder;
  if (vandrel::common::portPathLocked(path, holder)) {
    logPortInUse(path, holder, EWOULDBLOCK);
    return -1;
  }
  // A path that is not there fails its open below, which moves nothing
  // either, with the message that names it; one that appeared meanwhile is
  // checked right after its open.
  gCloseWithoutHangUp = false;
  struct stat node {};
  const bool checked = stat(path, &node) == 0;
  if (checked && checkUserClient(path) != 0) return -1;
  // Close-on-exec: a helper that a callback or another thread starts during
  // the job would otherwise keep the port, and with it the port's lock, and
  // the next job would find the port held by its own process.
  const int fd = aboveStandardStreams(
      open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (fd == -1) {
    const int error = errno;
    // The holder's exclusive use refuses everyone else's open: when a job
    // holds the lock, that job is the reason, not the device.
    if (error == EBUSY && vandrel::common::portPathLocked(path, holder)) {
      logPortInUse(path, holder, error);
      return -1;
    }
    logPathError("Error opening serial port %s - %s(%d).\n", path, error,
                 kVandrelOpOpen);
    return -1;
  }
  PortGuard guard(fd);
  if (!checked && checkUserClient(path) != 0) return -1;

  // Before anything touches the port or a line; this settles two jobs that
  // opened it at once.
  if (vandrel::common::lockPort(fd) == -1) {
    const int error = errno;
    logPortInUse(path, vandrel::common::portLockHolder(fd), error);
    return -1;
  }
  if (ioctl(fd, TIOCEXCL) == -1) {
    logPathError("Error setting TIOCEXCL on %s - %s(%d).\n", path, errno,
                 kVandrelOpExclusive);
    return -1;
  }
  guard.exclusiveTaken();
  if (fcntl(fd, F_SETFL, 0) == -1) {
    logPathError("Error clearing O_NONBLOCK %s - %s(%d).\n", path, errno,
                 kVandrelOpBlocking);
    return -1;
  }
  if (tcgetattr(fd, &gSavedTtyAttributes) == -1) {
    logPathError("Error getting tty attributes %s - %s(%d).\n", path, errno,
                 kVandrelOpGetAttributes);
    return -1;
  }

  struct termios options = gSavedTtyAttributes;
  cfmakeraw(&options);
  options.c_cc[VMIN] = 0;
  options.c_cc[VTIME] = kReadTimeoutTenths;
  cfsetspeed(&options, kOpenSpeed);
  // 8E1 without flow control, whatever the port's last user left: a
  // USB-serial driver keeps odd, mark or space parity, two stop bits and
  // flow control between opens, and with CRTSCTS the adapter drives RTS
  // (TEST on a board) by itself. The saved settings come back at close.
  options.c_cflag &= ~(PARODD | CMSPAR | CSTOPB | CRTSCTS);
  options.c_iflag &= ~(IXOFF | IXANY | INPCK | ISTRIP);
  options.c_cflag |= (CS8 | CREAD | PARENB | CLOCAL);
  if (gCloseWithoutHangUp) options.c_cflag &= ~HUPCL;

  // From the first change on, a failing open puts the settings back, HUPCL
  // as found: before the line service has released the lines, they are
  // where the open put them, which -hupcl would only keep.
  guard.restoreOnFailure(gSavedTtyAttributes);
  // The applied attributes below name 9600 as well, so a driver that refuses
  // the request still runs at the right speed.
  if (vandrel::host::serialSetLineSpeed(fd, kOpenLineSpeed) == -1) {
    logPathError("Error calling ioctl(..., NxSSNxSPEED, ...) %s - %s(%d).\n",
                 path, errno, kVandrelOpLineSpeed);
  }
  if (vandrel::serial::applySettings(fd, options) == -1) {
    const int error = errno;
    // The C library reads the settings back and calls a dropped PARENB
    // EINVAL; said in words before the fixed message.
    if (error == EINVAL && !evenParityApplied(fd)) logParityRefused(path);
    logPathError("Error setting tty attributes %s - %s(%d).\n", path, error,
                 kVandrelOpSetAttributes);
    return -1;
  }
  if (!evenParityApplied(fd)) {
    logParityRefused(path);
    return -1;
  }
  if (vandrel::host::serialSetReadLatency(fd, kReadLatencyMicroseconds,
                                          gSavedReadLatency) == -1) {
    const int error = errno;
    logPathError("Error setting read latency %s - %s(%d).\n", path, error,
                 kVandrelOpReadLatency);
    // Some drivers refuse a user without CAP_SYS_ADMIN; the port then works
    // at the driver's own latency, as on a driver without the request.
    if (error != EPERM) return -1;
  }
  if (openUserClient(fd, path) != 0) return -1;
  gOpenPort = guard.release();
  gOpenPortPath = path;
  if (gClosedPort == gOpenPort) gClosedPort = -1;
  return gOpenPort;
}

VANDREL_EXPORT int CloseSerialPort(int fd) {
  // A descriptor that is not the port fails as a closed one does, after the
  // check that says why, and nothing of it is drained, reset or closed.
  if (!VANDREL_PORT_OWNED(fd)) {
    logMessage("Error waiting for drain - %s(%d).\n", strerror(EBADF), EBADF);
    vandrel::events::systemError(kVandrelOpDrain, EBADF, nullptr);
    errno = EBADF;
    return -1;
  }
  if (vandrel::serial::drainOutput(fd) == -1) {
    const int error = errno;
    logMessage("Error waiting for drain - %s(%d).\n", strerror(error), error);
    vandrel::events::systemError(kVandrelOpDrain, error, nullptr);
    return -1;
  }
  if (vandrel::serial::applySettings(fd, restorable()) == -1) {
    const int error = errno;
    logMessage("Error resetting tty attributes - %s(%d).\n", strerror(error),
               error);
    vandrel::events::systemError(kVandrelOpRestore, error, nullptr);
    return -1;
  }
  vandrel::host::serialRestoreReadLatency(fd, gSavedReadLatency);
  vandrel::serial::releaseExclusiveUse(fd);
  if (gUserClient != 0) {
    vandrel::host::userClientClose(gUserClient);
    gUserClient = 0;
  }
  forgetPort(fd);
  close(fd);
  return 0;
}

VANDREL_EXPORT int SetBaudRate(int fd, uint32_t baudRate) {
  if (!VANDREL_PORT_OWNED(fd)) {
    errno = EBADF;
    return -1;
  }
  const uint64_t speed = baudRate;
  if (vandrel::host::serialSetLineSpeed(fd, speed) == -1) {
    const int error = errno;
    logMessage("Error calling ioctl(..., NxSSNxSPEED, ...) - %s(%d).\n",
               strerror(error), error);
    vandrel::events::systemError(kVandrelOpLineSpeed, error, nullptr);
    return -1;
  }
  // The speed request carries the whole character format with it, which a
  // driver may take back as it takes the speed.
  if (!evenParityApplied(fd)) {
    logParityRefused(vandrel::serial::portPath());
    return -1;
  }
  return 0;
}

VANDREL_EXPORT int BlockingWrite(int fd, const uint8_t *buffer,
                                 uint32_t count) {
  if (!VANDREL_PORT_OWNED(fd)) {
    errno = EBADF;
    return -1;
  }
  if (!VANDREL_CHECK(buffer != NULL || count == 0)) {
    errno = EINVAL;
    return -1;
  }
  // A count of 0 writes nothing and returns 0: sending buffer[0] anyway would
  // put a byte on the line that the caller never asked for, and may read past
  // an empty buffer.
  uint32_t total = 0;
  while (total < count) {
    // One byte per call, so a failure leaves exactly the bytes before it on
    // the line. The wait for room is bounded: a blocking write to a far side
    // that stopped reading would never return.
    ssize_t bytesWritten = -1;
    const auto deadline = vandrel::WaitClock::now() + kWriteTimeout;
    for (;;) {
      const int ready = vandrel::pollUntil(fd, POLLOUT, deadline);
      if (ready == 0) errno = ETIMEDOUT;
      if (ready <= 0) break;
      bytesWritten = write(fd, buffer + total, 1);
      // Interrupted, or a non-blocking descriptor that filled up after the
      // poll: wait again for what is left of the bound.
      if (bytesWritten == -1 &&
          (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
        continue;
      }
      break;
    }
    if (!VANDREL_CHECK(bytesWritten != -1)) return -1;
    total += static_cast<uint32_t>(bytesWritten);
  }
  return static_cast<int>(total);
}

VANDREL_EXPORT int BlockingRead(int fd, uint8_t *buffer, int count) {
  if (!VANDREL_PORT_OWNED(fd)) {
    errno = EBADF;
    return -1;
  }
  // A negative count would become a huge length for read() and let the
  // driver write past the caller's buffer.
  if (count < 0) {
    errno = EINVAL;
    return -1;
  }
  if (!VANDREL_CHECK(buffer != NULL || count == 0)) {
    errno = EINVAL;
    return -1;
  }
  // A non-blocking descriptor (the calibration leaves it so) reads what is
  // waiting and does not wait; nor does a read of nothing.
  const int flags = fcntl(fd, F_GETFL);
  const bool waits = count > 0 && (flags == -1 || (flags & O_NONBLOCK) == 0);
  int received = 0;
  do {
    // Each read call waits at most kReadTimeout for its first byte, with the
    // time that signals took counted in.
    const auto deadline = vandrel::WaitClock::now() + kReadTimeout;
    ssize_t result = 0;
    for (;;) {
      if (waits) {
        short revents = 0;
        const int ready = vandrel::pollUntil(fd, POLLIN, deadline, &revents);
        if (ready == 0) return 0;
        if (ready == -1) return -1;
        // A hung-up tty (an unplugged adapter, a closed far side) polls
        // readable for ever and reads as an end of file (tty_io.c,
        // hung_up_tty_poll and hung_up_tty_read): a failed read, never a
        // timeout.
        if ((revents & (POLLHUP | POLLERR)) != 0) {
          vandrel::events::systemError(kVandrelOpHangUp, EIO,
                                       vandrel::serial::portPath());
          errno = EIO;
          return -1;
        }
      }
      result =
          read(fd, buffer + received, static_cast<size_t>(count - received));
      if (result == -1 && errno == EINTR) continue;
      break;
    }
    // A timeout or failure drops what earlier calls brought: the caller sees
    // 0 or -1, never a partial count.
    if (result <= 0) return static_cast<int>(result);
    received += static_cast<int>(result);
  } while (received < count);
  return received;
}

namespace vandrel::serial {

void releaseExclusiveUse(int fd) { ioctl(fd, TIOCNXCL); }

int applySettings(int fd, const struct termios &settings) {
  int result = 0;
  do {
    result = tcsetattr(fd, TCSANOW, &settings);
  } while (result == -1 && errno == EINTR);
  return result;
}

int drainOutput(int fd) {
  // tcdrain has no bound of its own: wait for the driver's queue to empty
  // first, for a bounded time, and only then let tcdrain wait for the last
  // characters in the hardware. A driver without the request (or a tty that
  // counts nothing, as a pseudo-terminal does) goes straight to tcdrain.
  const auto deadline = vandrel::WaitClock::now() + kDrainTimeout;
  int queued = 0;
  while (ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > 0) {
    if (vandrel::WaitClock::now() >= deadline) {
      errno = ETIMEDOUT;
      return -1;
    }
    vandrel::sleepFor(1000);
  }
  int result = 0;
  do {
    result = tcdrain(fd);
  } while (result == -1 && errno == EINTR);
  return result;
}

bool portOwned(int fd) { return fd != -1 && fd == gOpenPort; }

const char *portPath() {
  return gOpenPort != -1 ? gOpenPortPath.c_str() : nullptr;
}

void adoptPort(int fd) {
  gOpenPort = fd;
  if (gClosedPort == fd) gClosedPort = -1;
}

// A failed close leaves the descriptor and the connection open, and nothing
// would ever close them: the descriptor holds the device exclusively, so
// every later job in this process could not open it. The settings go back on
// a best-effort basis (after a hang-up nothing can take them).
void releasePortAfterFailedClose(int fd) {
  applySettings(fd, restorable());
  vandrel::host::serialRestoreReadLatency(fd, gSavedReadLatency);
  releaseExclusiveUse(fd);
  if (gUserClient != 0) {
    vandrel::host::userClientClose(gUserClient);
    gUserClient = 0;
  }
  forgetPort(fd);
  close(fd);
}

}  // namespace vandrel::serial
