// The serial port to the MCU's bootstrap loader: opened exclusively, raw,
// 9600 baud, 8 data bits with even parity, and a 2-second read timeout per
// read call; plus the user-client connection that drives the control lines.
#include "serial/serial_port.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "Vandrel.h"
#include "common/port_lock.h"
#include "common/unique_fd.h"
#include "host/registry.h"
#include "host/serial_driver.h"
#include "host/user_client.h"
#include "util/check.h"
#include "util/events.h"
#include "util/export.h"

extern "C" {
struct termios gSavedTtyAttributes;
uint32_t gUserClient;
}

namespace {

constexpr speed_t kOpenSpeed = B9600;
constexpr uint64_t kOpenLineSpeed = 9600;
constexpr cc_t kReadTimeoutTenths = 20;
constexpr uint64_t kReadLatencyMicroseconds = 1;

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
    if (restore_ != nullptr) tcsetattr(fd_.get(), TCSANOW, restore_);
    vandrel::serial::releaseExclusiveUse(fd_.get());
  }
  void restoreOnFailure(const struct termios &saved) { restore_ = &saved; }
  int release() { return fd_.release(); }

 private:
  vandrel::UniqueFd fd_;
  const struct termios *restore_ = nullptr;
};

// Logs format with the path, then the error text and number of `error`;
// the event names the call that failed.
void logPathError(const char *format, const char *path, int error,
                  int operation) {
  logMessage(format, path, strerror(error), error);
  vandrel::events::systemError(operation, error, path);
}

// Connects to the MCU control user client for the port open on fd; 0 on
// success, -1 once logged. The host layer's reason, when it has one, goes
// before the fixed message, so the fixed message stays the last line.
int openUserClient(int fd, const char *path) {
  using namespace vandrel::host;
  MatchingCriteria *criteria = registryServiceMatching("VandrelIOCtrl");
  if (criteria == nullptr) {
    logMessage("### can't get matching dictionary\n");
    vandrel::events::systemError(kVandrelOpFindLineService, 0, path);
    return -1;
  }
  // The lookup takes the criteria over; the service entry is ours.
  const EntryHandle service(registryGetMatchingService(criteria));
  if (!service) {
    logMessage("### can't find Halvex\n");
    vandrel::events::systemError(kVandrelOpFindLineService, 0, path);
    return -1;
  }
  uint32_t handle = 0;
  std::string why;
  const int result = userClientOpen(service.get(), 0, fd, &handle, why);
  if (result != 0) {
    if (!why.empty()) logMessage("%s.\n", why.c_str());
    logMessage("### can't open Halvex: %d\n", result);
    vandrel::events::systemError(kVandrelOpUserClient, result < 0 ? -result : 0,
                                 path);
    return -1;
  }
  gUserClient = handle;
  return 0;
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
  vandrel::events::systemError(kVandrelOpInUse, error, path);
}

}  // namespace

VANDREL_EXPORT int OpenSerialPort(const char *path) {
  // A second job must leave the first one's transfer alone, root or not. Even
  // the open would not: it raises DTR and RTS, which on an adapter holds the
  // MCU in reset. So a port another job holds is not opened at all.
  std::string holder;
  if (path != nullptr && vandrel::common::portPathLocked(path, holder)) {
    logPortInUse(path, holder, EWOULDBLOCK);
    return -1;
  }
  const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd == -1) {
    logPathError("Error opening serial port %s - %s(%d).\n", path, errno,
                 kVandrelOpOpen);
    return -1;
  }
  PortGuard guard(fd);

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
  // PARODD and CSTOPB stay as read: on a port that selects neither this is
  // 8E1, the loader's character format.
  options.c_cflag |= (CS8 | CREAD | PARENB | CLOCAL);

  // The applied attributes below name 9600 as well, so a driver that refuses
  // the request still runs at the right speed.
  if (vandrel::host::serialSetLineSpeed(fd, kOpenLineSpeed) == -1) {
    logPathError("Error calling ioctl(..., NxSSNxSPEED, ...) %s - %s(%d).\n",
                 path, errno, kVandrelOpLineSpeed);
  }
  if (tcsetattr(fd, TCSANOW, &options) == -1) {
    logPathError("Error setting tty attributes %s - %s(%d).\n", path, errno,
                 kVandrelOpSetAttributes);
    return -1;
  }
  guard.restoreOnFailure(gSavedTtyAttributes);
  if (vandrel::host::serialSetReadLatency(fd, kReadLatencyMicroseconds) == -1) {
    logPathError("Error setting read latency %s - %s(%d).\n", path, errno,
                 kVandrelOpReadLatency);
    return -1;
  }
  if (openUserClient(fd, path) != 0) return -1;
  return guard.release();
}

VANDREL_EXPORT int CloseSerialPort(int fd) {
  if (tcdrain(fd) == -1) {
    const int error = errno;
    logMessage("Error waiting for drain - %s(%d).\n", strerror(error), error);
    vandrel::events::systemError(kVandrelOpDrain, error, nullptr);
    return -1;
  }
  if (tcsetattr(fd, TCSANOW, &gSavedTtyAttributes) == -1) {
    const int error = errno;
    logMessage("Error resetting tty attributes - %s(%d).\n", strerror(error),
               error);
    vandrel::events::systemError(kVandrelOpRestore, error, nullptr);
    return -1;
  }
  vandrel::serial::releaseExclusiveUse(fd);
  if (gUserClient != 0) {
    vandrel::host::userClientClose(gUserClient);
    gUserClient = 0;
  }
  close(fd);
  return 0;
}

VANDREL_EXPORT int SetBaudRate(int fd, uint32_t baudRate) {
  const uint64_t speed = baudRate;
  if (vandrel::host::serialSetLineSpeed(fd, speed) == -1) {
    const int error = errno;
    logMessage("Error calling ioctl(..., NxSSNxSPEED, ...) - %s(%d).\n",
               strerror(error), error);
    vandrel::events::systemError(kVandrelOpLineSpeed, error, nullptr);
    return -1;
  }
  return 0;
}

VANDREL_EXPORT int BlockingWrite(int fd, const uint8_t *buffer,
                                 uint32_t count) {
  // A count of 0 writes nothing and returns 0: sending buffer[0] anyway would
  // put a byte on the line that the caller never asked for, and may read past
  // an empty buffer.
  uint32_t total = 0;
  while (total < count) {
    // One byte per call, so a failure leaves exactly the bytes before it on
    // the line.
    const ssize_t bytesWritten = write(fd, buffer + total, 1);
    if (!VANDREL_CHECK(bytesWritten != -1)) return -1;
    total += static_cast<uint32_t>(bytesWritten);
  }
  return static_cast<int>(total);
}

VANDREL_EXPORT int BlockingRead(int fd, uint8_t *buffer, int count) {
  // A negative count would become a huge length for read() and let the
  // driver write past the caller's buffer.
  if (count < 0) {
    errno = EINVAL;
    return -1;
  }
  int received = 0;
  do {
    const ssize_t result =
        read(fd, buffer + received, static_cast<size_t>(count - received));
    // A timeout or failure drops what earlier calls brought: the caller sees
    // 0 or -1, never a partial count.
    if (result <= 0) return static_cast<int>(result);
    received += static_cast<int>(result);
  } while (received < count);
  return received;
}

namespace vandrel::serial {

void releaseExclusiveUse(int fd) { ioctl(fd, TIOCNXCL); }

// A failed close leaves the descriptor and the connection open, and nothing
// would ever close them: the descriptor holds the device exclusively, so
// every later job in this process could not open it. The settings go back on
// a best-effort basis (after a hang-up nothing can take them).
void releasePortAfterFailedClose(int fd) {
  tcsetattr(fd, TCSANOW, &gSavedTtyAttributes);
  releaseExclusiveUse(fd);
  if (gUserClient != 0) {
    vandrel::host::userClientClose(gUserClient);
    gUserClient = 0;
  }
  close(fd);
}

}  // namespace vandrel::serial
