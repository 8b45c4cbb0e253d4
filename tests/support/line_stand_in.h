// Puts the control-line stand-in (tests/support/stand_in/) below every client
// process started while the object lives: LD_PRELOAD and the stand-in's
// setting go into this process's environment, which the runners pass on, and
// come out again when the object goes. Make it after the simulator, so that
// only the client runs on it.
#pragma once

#include <map>
#include <string>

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

}  // namespace vandrel::test
