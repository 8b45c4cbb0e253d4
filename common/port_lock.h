// SPDX-License-Identifier: MIT
// One job per serial port: an advisory lock taken on the port's descriptor
// right after it is opened. TIOCEXCL keeps other users out, but not root,
// and the flash job runs as root at boot; a lock holds against everyone who
// takes it too.
#pragma once

#include <string>

namespace vandrel::common {

// Takes the lock without waiting. Returns 0, or -1 with errno (EWOULDBLOCK
// when another open of the device holds it). The lock goes with the
// descriptor's last close.
int lockPort(int fd);

// Who holds the lock on the device open on fd, as "process PID (COMMAND
// LINE)", or an empty text when the host cannot tell.
std::string portLockHolder(int fd);

// Whether a lock is held on the device at `path`, found without opening it;
// `holder` as portLockHolder gives it. Linux raises DTR and RTS on every open
// of a serial port, root's too, which on an adapter wired to reset holds the
// MCU in reset: so a second job asks this first and leaves a held port
// unopened. Only the lock itself settles a race between two opens.
bool portPathLocked(const char *path, std::string &holder);

}  // namespace vandrel::common
