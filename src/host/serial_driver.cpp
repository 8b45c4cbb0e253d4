// SPDX-License-Identifier: MIT
// The one file that includes <asm/termbits.h>: its struct termios differs
// from glibc's, so <termios.h> must never meet it.
#include "host/serial_driver.h"

#include <asm/termbits.h>
#include <linux/major.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "util/decimal.h"

namespace vandrel::host {

int serialSetLineSpeed(int fd, uint64_t speed) {
  // BOTHER takes the rate as a 32-bit number; a wider one cannot be named.
  if (speed > UINT32_MAX) {
    errno = EINVAL;
    return -1;
  }
  struct termios2 settings {};
  if (ioctl(fd, TCGETS2, &settings) == -1) return -1;
  settings.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
  settings.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  settings.c_ispeed = static_cast<speed_t>(speed);
  settings.c_ospeed = static_cast<speed_t>(speed);
  return ioctl(fd, TCSETS2, &settings) == -1 ? -1 : 0;
}

int serialSetReadLatency(int fd, uint64_t microseconds,
                         SavedReadLatency &saved) {
  saved = SavedReadLatency{};
  struct serial_struct serial {};
  if (ioctl(fd, TIOCGSERIAL, &serial) == -1) {
    if (errno == ENOTTY || errno == EINVAL) return 0;
    return -1;
  }
  const bool wasLow = (serial.flags & ASYNC_LOW_LATENCY) != 0;
  // Linux offers a flag, not a number: any latency this small asks for it.
  const bool low = microseconds > 0;
  if (low == wasLow) return 0;
  if (low) {
    serial.flags |= ASYNC_LOW_LATENCY;
  } else {
    serial.flags &= ~static_cast<int>(ASYNC_LOW_LATENCY);
  }
  if (ioctl(fd, TIOCSSERIAL, &serial) == -1) {
    if (errno == ENOTTY || errno == EINVAL) return 0;
    return -1;
  }
  saved.changed = true;
  saved.lowLatency = wasLow;
  return 0;
}

bool serialIsPseudoTerminal(int fd) {
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISCHR(info.st_mode)) return false;
  const unsigned deviceMajor = major(info.st_rdev);
  if (deviceMajor < UNIX98_PTY_SLAVE_MAJOR ||
      deviceMajor >= UNIX98_PTY_SLAVE_MAJOR + UNIX98_PTY_MAJOR_COUNT) {
    return false;
  }
  const std::string node = "/sys/dev/char/" + decimal(deviceMajor) + ":" +
                           decimal(minor(info.st_rdev)) + "/subsystem";
  char link[64];
  return readlink(node.c_str(), link, sizeof link) == -1;
}

void serialRestoreReadLatency(int fd, SavedReadLatency &saved) {
  if (!saved.changed) return;
  saved.changed = false;
  // Only the flag that the open changed goes back; the rest is read fresh,
  // so nothing else the driver holds is rewritten.
  struct serial_struct serial {};
  if (ioctl(fd, TIOCGSERIAL, &serial) == -1) return;
  if (saved.lowLatency) {
    serial.flags |= ASYNC_LOW_LATENCY;
  } else {
    serial.flags &= ~static_cast<int>(ASYNC_LOW_LATENCY);
  }
  ioctl(fd, TIOCSSERIAL, &serial);
}

}  // namespace vandrel::host
