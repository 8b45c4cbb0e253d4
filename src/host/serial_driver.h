// The serial driver's two requests that plain termios cannot express: an
// arbitrary line speed and the driver's read latency.
//
// Both return 0, or -1 with errno as the failing request left it. The header
// stays free of kernel headers on purpose: <asm/termbits.h> clashes with
// glibc's <termios.h>, so only serial_driver.cpp includes it.
#pragma once

#include <cstdint>

namespace vandrel::host {

// Sets the driver's input and output speed to `speed` bits per second, any
// value the driver accepts, not only the standard rates.
int serialSetLineSpeed(int fd, uint64_t speed);

// Asks the driver to hand received bytes to readers without batching them.
// A driver without the request (ENOTTY, EINVAL: pseudo-terminals, many USB
// adapters) has no latency to lower, which counts as done.
int serialSetReadLatency(int fd, uint64_t microseconds);

}  // namespace vandrel::host
