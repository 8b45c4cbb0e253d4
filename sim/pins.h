// SPDX-License-Identifier: MIT
// The MCU's reset line and TEST pin, and the hardware that decides what runs
// when reset is released.
//
// Entry into the loader takes, in this order: reset held; TEST rises, falls
// and rises again (exactly two rising edges while reset is held); reset
// released while TEST is high. Every level of that pattern, counted from the
// start of reset, must be held at least kMinLevel; a host that waits 10 ms
// per step keeps well above it. Any other pattern is an ordinary reset.
#pragma once

#include "clock.h"

namespace sim {

inline constexpr Nanos kMinLevel = 1 * kMillisecond;

enum class PinEvent {
  kNone,
  kResetAsserted,
  kStartLoader,  // reset released after the entry pattern
  kNormalStart,  // reset released otherwise
};

class Pins {
 public:
  // gpio 0 is reset (1 holds the MCU in reset), gpio 1 is TEST.
  PinEvent set(int gpio, int value, Nanos now);
  bool reset() const { return reset_; }
  bool test() const { return test_; }

 private:
  bool reset_ = false;
  bool test_ = false;
  int risingEdges_ = 0;
  bool patternOk_ = false;
  Nanos lastChange_ = 0;  // of either line, while reset is held
};

}  // namespace sim
