// SPDX-License-Identifier: MIT
#include "application.h"

namespace sim {

void Application::start(bool clockRight) {
  ++starts_;
  answered_ = false;
  ignored_ = 0;
  afterAnswer_ = 0;
  clockRight_ = clockRight;
  uart_.setSpeed(kApplicationBaud);
  trace_.log("application started (start %u, 1200 baud%s)", starts_,
             clockRight ? ""
                        : "; its clock is off: segment A does not hold this "
                          "chip's 1 MHz constants");
}

void Application::onByte(const RxByte &b) {
  // One answer per start. What the host still sends after it reaches the
  // application all the same, so the trace shows it (a host that floods the
  // line would fill the trace: the first few are enough to see it).
  if (answered_) {
    if (++afterAnswer_ <= 16)
      trace_.log("application got %02X%s after its answer", b.value,
                 b.garbled ? " (garbled)" : "");
    return;
  }
  if (!clockRight_) {
    if (++ignored_ <= 4)
      trace_.log("application cannot read %02X: its clock is off", b.value);
    return;
  }
  if (b.garbled || b.value != kCalibrationByte) {
    // Trace only the first few: a start's garbage can be long.
    if (++ignored_ <= 4)
      trace_.log("application ignored %02X%s", b.value,
                 b.garbled ? " (garbled)" : "");
    return;
  }
  answered_ = true;
  if (faults_.appSilent()) {
    trace_.log("application got DB, gives no answer (fault)");
    return;
  }
  uint8_t answer = faults_.appTrash(starts_) ? 0x00 : kCalibrationByte;
  trace_.log("application got DB, answers %02X%s", answer,
             answer == kCalibrationByte ? "" : " (fault)");
  uart_.transmit({answer}, b.arrived);
}

}  // namespace sim
