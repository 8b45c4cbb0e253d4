// SPDX-License-Identifier: MIT
// The chip as a whole: what runs (nothing while reset is held, the loader,
// the application, or nothing when reset finds an erased reset vector) and
// where the received bytes go.
#pragma once

#include "application.h"
#include "loader.h"
#include "memory.h"
#include "options.h"
#include "pins.h"
#include "trace.h"
#include "uart.h"

namespace sim {

class Mcu {
 public:
  Mcu(Memory &memory, Uart &uart, Faults &faults, Trace &trace,
      FlashTiming timing, LoaderModel model);

  // The chip's own segment A, as the factory wrote it; with
  // `applicationUsesIt` false the image sets its clock some other way.
  void setFactoryCalibration(const SegmentA &own, bool applicationUsesIt) {
    ownSegmentA_ = own;
    applicationUsesCalibration_ = applicationUsesIt;
  }
  void powerOn(StartMode mode);
  void onPins(PinEvent event);
  void onByte(const RxByte &b);
  void hostClosed();
  // The first byte in `queued` that the MCU acts on (answers, or carries
  // out a command on): its index, queued.size() when none, and the least
  // time from its arrival to the end of the answer on the line.
  struct Action {
    size_t index;
    Nanos leastAnswerTime = 0;
  };
  Action firstAction(const std::deque<RxByte> &queued) const;
  bool hangupRequested() const { return hangup_; }
  bool runsLoader() const { return mode_ == Mode::kLoader; }
  const Loader &loader() const { return loader_; }

 private:
  enum class Mode { kReset, kHalted, kLoader, kApplication };
  void startFromReset();
  // The entry pattern: the loader, unless the key at 0xFFDE disables it.
  void startLoader();
  void jump(uint16_t pc);
  void startApplication();

  Memory &memory_;
  Uart &uart_;
  Trace &trace_;
  Loader loader_;
  Application app_;
  Mode mode_ = Mode::kHalted;
  bool hangup_ = false;
  unsigned ignored_ = 0;
  SegmentA ownSegmentA_{};
  bool applicationUsesCalibration_ = true;
};

}  // namespace sim
