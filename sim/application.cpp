#include "application.h"

namespace sim {

void Application::start(bool clockRight) {
  ++starts_;
  answered_ = false;
  ignored_ = 0;
  clockRight_ = clockRight;
  uart_.setSpeed(kApplicationBaud);
  trace_.log("application started (start %u, 1200 baud%s)", starts_,
             clockRight ? ""
                        : "; its clock is off: segment A does not hold this "
                          "chip's 1 MHz constants");
}

void Application::onByte(const RxByte &b) {
  if (answered_) return;  // the host floods the line; one answer per start
  if (!clockRight_) {
    if (++ignored_ <= 4)
      trace_.log("application cannot read %02X: its clock is off", b.value);
    return;
  }
  if (b.garbled || b.value != kCalibrationByte) {
    // Trace only the first few: the host writes thousands a second.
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
