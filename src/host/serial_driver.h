// SPDX-License-Identifier: MIT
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

// The driver's read-latency setting as an open found it, to be put back: a
// USB-serial driver keeps its low-latency flag until the adapter is
// unplugged, so a flag left on would outlive the job.
struct SavedReadLatency {
  bool changed = false;  // set only when serialSetReadLatency changed it
  bool lowLatency = false;
};

// Asks the driver to hand received bytes to readers without batching them,
// and records in `saved` what to put back. A driver without the request
// (ENOTTY, EINVAL: pseudo-terminals, many USB adapters) has no latency to
// lower, which counts as done.
int serialSetReadLatency(int fd, uint64_t microseconds,
                         SavedReadLatency &saved);

// Whether fd is the slave side of a pseudo-terminal: a device of the Unix 98
// pty slave majors that sysfs does not list (devpts nodes have no device
// there, a UART or USB adapter always has). A pty has no character format to
// apply: its driver forces 8 bits without parity.
bool serialIsPseudoTerminal(int fd);

// Puts back what serialSetReadLatency changed, once; best effort, as a
// device that went away has nothing left to restore.
void serialRestoreReadLatency(int fd, SavedReadLatency &saved);

}  // namespace vandrel::host
