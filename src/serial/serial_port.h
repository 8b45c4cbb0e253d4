// SPDX-License-Identifier: MIT
// State of the one serial port the library drives, shared with the control
// lines. Internal: neither variable is exported.
#pragma once

#include <termios.h>

#include <cstdint>

#include "util/check.h"

// The attributes the port had when OpenSerialPort opened it; applied again by
// CloseSerialPort and kept until the next open.
extern "C" struct termios gSavedTtyAttributes;
// The open MCU control user-client connection; 0 means none.
extern "C" uint32_t gUserClient;

namespace vandrel::serial {

// Lets go of a port whose CloseSerialPort failed: puts the saved settings
// back where the device still takes them, closes the user-client connection
// and the descriptor. Logs nothing; the caller has logged the failed close.
void releasePortAfterFailedClose(int fd);

// Clears the exclusive use that the open set. The flag belongs to the tty,
// not to the descriptor: while any other process keeps the device open it
// would outlive our close and refuse everyone else's open. Best effort, as
// a device that went away has nothing left to clear.
void releaseExclusiveUse(int fd);

// tcsetattr(TCSANOW), retried when a signal interrupts it. 0 or -1 (errno).
int applySettings(int fd, const struct termios &settings);

// Waits until the output written to fd has left, within a bound, whatever
// signals come meanwhile. 0, or -1 with errno (ETIMEDOUT when the output
// did not leave in time).
int drainOutput(int fd);

// Whether fd is the port that OpenSerialPort opened and nothing has closed
// since, whatever its number (0 included). The one rule of every export that
// takes a descriptor: any other number (-1, stdout, a closed port's number
// that now names a file of the caller's) is nobody's port to the library.
bool portOwned(int fd);

// The path the library's open port was opened by; null while none is open.
const char *portPath();

// Takes fd as the port the library opened, for the library's own tests that
// drive the layers above the port over a line they opened themselves.
void adoptPort(int fd);

}  // namespace vandrel::serial

// The first line of every export that takes a descriptor: refuses, with the
// logged check "portOwned(fd)", a descriptor that is not the port the library
// opened and still holds; the export then returns at once, touching nothing.
#define VANDREL_PORT_OWNED(fd)                                          \
  ::vandrel::checkCondition(::vandrel::serial::portOwned(fd), __func__, \
                            __LINE__, "portOwned(fd)")

namespace vandrel::serial {}  // namespace vandrel::serial
