// SPDX-License-Identifier: MIT
// The timed patterns on DTR (reset) and RTS (TEST) that put the MCU into its
// bootstrap loader and take it out again. Each pattern is a table of steps
// read top to bottom, like a timing diagram.
#include <termios.h>
#include <unistd.h>

#include <span>

#include "Vandrel.h"
#include "serial/serial_port.h"
#include "util/check.h"
#include "util/export.h"
#include "util/waits.h"

namespace {

struct PinStep {
  int (*change)();       // one of the four line wrappers
  useconds_t waitAfter;  // minimum time the lines then keep this state
};

// Aligned by hand, so that each table reads as a column of line changes
// beside a column of waits.
// clang-format off
constexpr PinStep kReleaseLines[] = {
    {ReleaseRts,      0},
    {ReleaseDtr, 100000},
};

// Reset held (DTR) while TEST (RTS) rises twice, then reset released while
// TEST is still high: the loader's invocation pattern.
constexpr PinStep kEnterBsl[] = {
    {ReleaseRts,      0},
    {ReleaseDtr, 100000},
    {AssertDtr,   10000},
    {AssertRts,   10000},
    {ReleaseRts,  10000},
    {AssertRts,   10000},
    {ReleaseDtr,  10000},
    {ReleaseRts,  10000},
};

// One reset pulse with TEST low: the MCU starts its application.
constexpr PinStep kLeaveBsl[] = {
    {ReleaseRts,      0},
    {ReleaseDtr, 100000},
    {AssertDtr,   10000},
    {ReleaseDtr,  10000},
};
// clang-format on

// Runs the steps in order and stops at the first refused line change,
// leaving the lines as the steps before it set them. Returns that change's
// status, or 0. The caller logs its own check, under its own name.
int runPinSteps(std::span<const PinStep> steps) {
  for (const PinStep &step : steps) {
    const int status = step.change();
    if (status != kStatusSuccess) return status;
    // A caller's signal must not cut a reset pulse short.
    if (step.waitAfter != 0) vandrel::sleepFor(step.waitAfter);
  }
  return kStatusSuccess;
}

}  // namespace

VANDREL_EXPORT int ReleaseLines(int fd) {
  if (!VANDREL_PORT_OWNED(fd)) return kStatusNoPort;
  (void)fd;
  return VANDREL_PASS_STATUS(runPinSteps(kReleaseLines));
}

VANDREL_EXPORT int EnterBslMode(int fd) {
  if (!VANDREL_PORT_OWNED(fd)) return kStatusNoPort;
  const int status = runPinSteps(kEnterBsl);
  if (!VANDREL_CHECK(status == kStatusSuccess)) return status;
  // Both queues: stale input from before the reset and output the loader
  // never saw would both break the first synchronisation.
  const int val = tcflush(fd, TCIOFLUSH);
  if (!VANDREL_CHECK(val == 0)) return kStatusIoError;
  return kStatusSuccess;
}

VANDREL_EXPORT int LeaveBslMode(int fd) {
  if (!VANDREL_PORT_OWNED(fd)) return kStatusNoPort;
  const int status = runPinSteps(kLeaveBsl);
  if (!VANDREL_CHECK(status == kStatusSuccess)) return status;
  // The first byte the calibration handshake reads must come after this.
  const int val = tcflush(fd, TCIOFLUSH);
  if (!VANDREL_CHECK(val == 0)) return kStatusIoError;
  return kStatusSuccess;
}
