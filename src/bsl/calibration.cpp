// SPDX-License-Identifier: MIT
// The calibration handshake with the freshly written application: the host
// offers 0xDB at 1200 baud until the application answers with one byte.
//
// The offer is paced by the line. A pass writes the byte only when the
// driver's output queue is empty (TIOCOUTQ), then waits about one character
// time for the answer. TCOFLUSH alone cannot pace it: the usb-serial core has
// no flush_buffer operation (drivers/usb/serial/usb-serial.c, serial_ops), so
// on a USB adapter the flush discards nothing, and a loop without pauses
// queues thousands of bytes in the port's write FIFO (kfifo of 4096 bytes,
// usb_serial_generic_write) that then follow the answer into the new
// application for half a minute, or answer EAGAIN once the FIFO is full.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "Vandrel.h"
#include "serial/serial_port.h"
#include "util/check.h"
#include "util/events.h"
#include "util/export.h"
#include "util/waits.h"

namespace {

constexpr uint32_t kCalibrationBaudRate = 1200;
constexpr uint8_t kCalibrationByte = 0xDB;

// An application that never answers must not hold the call forever. The
// limit ends the job with a timeout rather than with kStatusRetry: repeating
// the whole flash does not wake an application that stays silent.
constexpr auto kCalibrationWaitLimit = std::chrono::seconds(5);

// One character at 1200 baud, 8E1: start, 8 data, parity, stop.
constexpr auto kCharacterTime =
    std::chrono::microseconds(11 * 1000000 / kCalibrationBaudRate);

// Bytes the driver still holds for the line; 0 where it counts none or has
// no such request (a pseudo-terminal sends at once).
int queuedOutput(int fd) {
  int queued = 0;
  if (ioctl(fd, TIOCOUTQ, &queued) == -1) return 0;
  return queued;
}

}  // namespace

VANDREL_EXPORT int CalibrateDCO(int fd) {
  if (!VANDREL_PORT_OWNED(fd)) return kStatusNoPort;
  int status = SetBaudRate(fd, kCalibrationBaudRate);
  if (!VANDREL_CHECK(status == kStatusSuccess)) return status;

  // Left non-blocking on every later return: the port is closed next.
  fcntl(fd, F_SETFL, O_NONBLOCK);

  const uint8_t writeBuffer[1] = {kCalibrationByte};
  const auto start = vandrel::WaitClock::now();
  for (;;) {
    const auto now = vandrel::WaitClock::now();
    const auto waited = now - start;
    if (!VANDREL_CHECK(waited < kCalibrationWaitLimit)) {
      status = kStatusTimeout;
      break;
    }

    // A byte still queued is still on its way: another one behind it would
    // only reach the application after its answer.
    if (queuedOutput(fd) == 0) {
      tcflush(fd, TCOFLUSH);
      ssize_t written = 0;
      do {
        written = write(fd, writeBuffer, sizeof(writeBuffer));
      } while (written == -1 && errno == EINTR);
      // A full queue (EAGAIN) is a pass without an offer: the line is slower
      // than TIOCOUTQ said. A failed write (-1) becomes SIZE_MAX here and
      // fails the check as a short write does.
      if (!(written == -1 && (errno == EAGAIN || errno == EWOULDBLOCK))) {
        const size_t numWritten = static_cast<size_t>(written);
        if (!VANDREL_CHECK(numWritten == sizeof(writeBuffer))) {
          return kStatusBadLength;
        }
      }
    }

    // The answer, for about the time the byte takes to leave; no longer than
    // the limit allows.
    auto deadline = now + kCharacterTime;
    if (deadline > start + kCalibrationWaitLimit) {
      deadline = start + kCalibrationWaitLimit;
    }
    short revents = 0;
    const int ready = vandrel::pollUntil(fd, POLLIN, deadline, &revents);
    if (ready == 0) continue;
    uint8_t answer = 0;
    ssize_t numRead = -1;
    // A hung-up or unplugged device polls readable for ever and reads as an
    // end of file (tty_io.c, hung_up_tty_poll, hung_up_tty_read): that is a
    // failed read, not a silent application.
    if (ready > 0 && (revents & (POLLHUP | POLLERR)) != 0) {
      vandrel::events::systemError(kVandrelOpHangUp, EIO,
                                   vandrel::serial::portPath());
      errno = EIO;
    } else if (ready > 0) {
      numRead = read(fd, &answer, 1);
    }
    // A driver that reports an empty queue as would-block instead of 0 has
    // simply no byte for us yet; an interrupted read asks again within the
    // same limit.
    if (numRead == 0 ||
        (numRead == -1 &&
         (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))) {
      continue;
    }
    if (!VANDREL_CHECK(numRead != -1)) return kStatusIoError;
    if (numRead == 1 && vandrel::events::wanted()) {
      VandrelEvent event =
          vandrel::events::make(kVandrelEventCalibrationAnswer);
      event.value = answer;
      vandrel::events::send(event);
    }

    if (numRead == 1 && answer == kCalibrationByte) {
      logMessage("got a calibration byte\n");
      status = kStatusSuccess;
    } else if (numRead == 1) {
      logMessage("got unrecognized trash\n");
      status = kStatusRetry;
    } else {
      logMessage("DCO calibration - brain damage");
      status = kStatusFatal;
    }
    break;
  }

  tcflush(fd, TCOFLUSH);
  return status;
}
