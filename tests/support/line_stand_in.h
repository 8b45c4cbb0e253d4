// SPDX-License-Identifier: MIT
// Puts the control-line stand-in (tests/support/stand_in/) below every client
// process started while the object lives: LD_PRELOAD and the stand-in's
// setting go into this process's environment, which the runners pass on, and
// come out again when the object goes. Make it after the simulator, so that
// only the client runs on it.
#pragma once

#include <termios.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/scoped_env.h"

namespace vandrel::test {

class SimProcess;

class LineStandIn {
 public:
  // `setting` maps the stand-in's variables without their VANDREL_STAND_IN_
  // prefix ("WIRING", "PORT", "CHIP", ...) to values; LINES is the
  // simulator's line socket.
  LineStandIn(const SimProcess &sim,
              const std::map<std::string, std::string> &setting);
  LineStandIn(const LineStandIn &) = delete;
  LineStandIn &operator=(const LineStandIn &) = delete;

 private:
  ScopedEnv env_;
};

// The simulator's line socket, as its registry names it.
std::string simLineSocket(const SimProcess &sim);

// Makes the simulator's VandrelIOCtrl service one of the given transport with
// the given properties (its socket property stays, unread by other transports).
void describeLines(const SimProcess &sim, const std::string &transport,
                   const std::map<std::string, std::string> &properties);

// The settings a USB-serial driver gives a port it has just found: 9600 8N1,
// cooked, HUPCL and CLOCAL.
struct termios usbSerialDefaults();

// The stand-in's TTY file: the port's settings as the driver keeps them.
bool writeStandInTty(const std::string &path, const struct termios &settings);
std::optional<struct termios> readStandInTty(const std::string &path);

// The lines of the stand-in's REPORT file, in order; none when it is absent.
std::vector<std::string> standInReport(const std::string &path);

}  // namespace vandrel::test
