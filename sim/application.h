// SPDX-License-Identifier: MIT
// The application firmware's part in the flashing: after each start it
// listens at 1200 baud and answers the first calibration byte 0xDB with 0xDB,
// once per start.
#pragma once

#include "faults.h"
#include "trace.h"
#include "uart.h"

namespace sim {

inline constexpr uint8_t kCalibrationByte = 0xDB;
inline constexpr uint32_t kApplicationBaud = 1200;

class Application {
 public:
  Application(Uart &uart, Faults &faults, Trace &trace)
      : uart_(uart), faults_(faults), trace_(trace) {}

  // `clockRight`: the DCO runs at the speed the application set, which
  // it took from segment A's 1 MHz constants. Otherwise its UART is off
  // speed and nothing it receives reads as 0xDB.
  void start(bool clockRight);
  void onByte(const RxByte &b);
  // Only the first calibration byte of a start is answered.
  bool actsOn(const RxByte &b) const {
    return clockRight_ && !answered_ && !b.garbled &&
           b.value == kCalibrationByte;
  }
  unsigned starts() const { return starts_; }

 private:
  Uart &uart_;
  Faults &faults_;
  Trace &trace_;
  unsigned starts_ = 0;
  bool answered_ = false;
  bool clockRight_ = true;
  unsigned ignored_ = 0;
  unsigned afterAnswer_ = 0;
};

}  // namespace sim
