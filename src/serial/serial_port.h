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
