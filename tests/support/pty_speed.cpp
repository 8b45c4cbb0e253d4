// SPDX-License-Identifier: MIT
// Kept apart from pty_pair.cpp: <asm/termbits.h> and glibc's <termios.h>
// define struct termios differently and must not meet in one file.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cstdint>

namespace vandrel::test {

uint32_t terminalLineSpeed(int fd) {
  struct termios2 settings {};
  if (ioctl(fd, TCGETS2, &settings) != 0) return 0;
  return settings.c_ospeed;
}

}  // namespace vandrel::test
