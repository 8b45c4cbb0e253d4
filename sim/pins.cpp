// SPDX-License-Identifier: MIT
#include "pins.h"

namespace sim {

PinEvent Pins::set(int gpio, int value, Nanos now) {
  bool level = value != 0;
  if (gpio == 0) {
    if (level == reset_) return PinEvent::kNone;
    reset_ = level;
    if (level) {
      // TEST already high when reset comes is not a rising edge.
      risingEdges_ = 0;
      patternOk_ = !test_;
      lastChange_ = now;
      return PinEvent::kResetAsserted;
    }
    bool entry = patternOk_ && test_ && risingEdges_ == 2 &&
                 now - lastChange_ >= kMinLevel;
    return entry ? PinEvent::kStartLoader : PinEvent::kNormalStart;
  }
  if (level == test_) return PinEvent::kNone;
  test_ = level;
  if (reset_) {
    if (now - lastChange_ < kMinLevel) patternOk_ = false;
    if (level && ++risingEdges_ > 2) patternOk_ = false;
    lastChange_ = now;
  }
  return PinEvent::kNone;
}

}  // namespace sim
