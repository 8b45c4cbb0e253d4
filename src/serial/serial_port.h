// State of the one serial port the library drives, shared with the control
// lines. Internal: neither variable is exported.
#pragma once

#include <termios.h>

#include <cstdint>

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

}  // namespace vandrel::serial
