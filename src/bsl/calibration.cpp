// SPDX-License-Identifier: MIT
// The calibration handshake with the freshly written application: the host
// offers 0xDB at 1200 baud until the application answers with one byte.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "Vandrel.h"
#include "serial/serial_port.h"
#include "util/check.h"
#include "util/events.h"
#include "util/export.h"

namespace {

constexpr uint32_t kCalibrationBaudRate = 1200;
constexpr uint8_t kCalibrationByte = 0xDB;

// An application that never answers must not hold the call forever. The
// limit ends the job with a timeout rather than with kStatusRetry: repeating
// the whole flash does not wake an application that stays silent.
constexpr auto kCalibrationWaitLimit = std::chrono::seconds(5);

}  // namespace

VANDREL_EXPORT int CalibrateDCO(int fd) {
  if (!VANDREL_PORT_OWNED(fd)) return kStatusNoPort;
  int status = SetBaudRate(fd, kCalibrationBaudRate);
  if (!VANDREL_CHECK(status == kStatusSuccess)) return status;

  // Left non-blocking on every later return: the port is closed next.
  fcntl(fd, F_SETFL, O_NONBLOCK);

  const uint8_t writeBuffer[1] = {kCalibrationByte};
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    const auto waited = std::chrono::steady_clock::now() - start;
    if (!VANDREL_CHECK(waited < kCalibrationWaitLimit)) {
      status = kStatusTimeout;
      break;
    }

    tcflush(fd, TCOFLUSH);
    // A failed write (-1) becomes SIZE_MAX here and fails the check as a
    // short write does.
    ssize_t written = 0;
    do {
      written = write(fd, writeBuffer, sizeof(writeBuffer));
    } while (written == -1 && errno == EINTR);
    const size_t numWritten = static_cast<size_t>(written);
    if (!VANDREL_CHECK(numWritten == sizeof(writeBuffer))) {
      return kStatusBadLength;
    }

    uint8_t answer = 0;
    const ssize_t numRead = read(fd, &answer, 1);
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
