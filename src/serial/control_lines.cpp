// SPDX-License-Identifier: MIT
// The two control lines, DTR (line 0) and RTS (line 1). They are not the
// port's modem lines but general-purpose lines that the MCU control user
// client drives; the serial descriptor plays no part here.
#include <cerrno>
#include <cstdint>

#include "Vandrel.h"
#include "host/line_service.h"
#include "serial/serial_port.h"
#include "util/check.h"
#include "util/events.h"
#include "util/export.h"
#include "util/waits.h"

namespace {

constexpr int kDtr = 0;
constexpr int kRts = 1;
constexpr uint32_t kSetLineMethod = 0;
// The longest wait msleep takes; the pin sequences wait 100 ms at most.
constexpr int kMaxSleepMs = 60000;

}  // namespace

VANDREL_EXPORT int SetGPIO(int gpio, int value) {
  // Without a connection there is nothing to drive; the request is dropped.
  if (gUserClient == 0) return kStatusSuccess;
  const uint64_t inputs[2] = {
      static_cast<uint64_t>(static_cast<int64_t>(gpio)),
      static_cast<uint64_t>(static_cast<int64_t>(value))};
  const int result = vandrel::host::userClientCallMethod(
      gUserClient, kSetLineMethod, inputs, 2);
  if (result != 0) {
    logMessage("### user client failed for %d, %d: %d\n", gpio, value, result);
    if (vandrel::events::wanted()) {
      VandrelEvent event = vandrel::events::make(kVandrelEventSystemError);
      event.reason = kVandrelOpControlLine;
      event.error = result < 0 ? -result : 0;
      event.line = gpio;
      event.value = value;
      vandrel::events::send(event);
    }
    return kStatusDeviceError;
  }
  return kStatusSuccess;
}

VANDREL_EXPORT int AssertDtr(void) {
  return VANDREL_PASS_STATUS(SetGPIO(kDtr, 1));
}

VANDREL_EXPORT int ReleaseDtr(void) {
  return VANDREL_PASS_STATUS(SetGPIO(kDtr, 0));
}

VANDREL_EXPORT int AssertRts(void) {
  return VANDREL_PASS_STATUS(SetGPIO(kRts, 1));
}

VANDREL_EXPORT int ReleaseRts(void) {
  return VANDREL_PASS_STATUS(SetGPIO(kRts, 0));
}

VANDREL_EXPORT int msleep(int milliseconds) {
  // A negative wait is a mistake, and one beyond a minute is no line timing:
  // -1 once wrapped to 71 minutes. Neither waits.
  if (!VANDREL_CHECK(milliseconds >= 0 && milliseconds <= kMaxSleepMs)) {
    errno = EINVAL;
    return -1;
  }
  vandrel::sleepFor(static_cast<uint64_t>(milliseconds) * 1000u);
  return 0;
}
