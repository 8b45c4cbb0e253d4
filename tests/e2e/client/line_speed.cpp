// SPDX-License-Identifier: MIT
// The line speed the driver really runs at, read with the kernel's termios2
// request. Kept apart: <asm/termbits.h> clashes with <termios.h>.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include "line_speed.h"

namespace vandrel::e2e {

bool readLineSpeed(int fd, LineSpeed &speed) {
  struct termios2 settings {};
  if (ioctl(fd, TCGETS2, &settings) != 0) return false;
  speed.input = settings.c_ispeed;
  speed.output = settings.c_ospeed;
  return true;
}

}  // namespace vandrel::e2e
