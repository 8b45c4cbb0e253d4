// SPDX-License-Identifier: MIT
#include "mcu.h"

namespace sim {

Mcu::Mcu(Memory &memory, Uart &uart, Faults &faults, Trace &trace,
         FlashTiming timing, LoaderModel model)
    : memory_(memory),
      uart_(uart),
      trace_(trace),
      loader_(memory, uart, faults, trace, timing, model),
      app_(uart, faults, trace) {
  loader_.onJump = [this](uint16_t pc, Nanos) { jump(pc); };
  loader_.onHangup = [this] { hangup_ = true; };
  loader_.onReset = [this] {
    trace_.log("mcu reset (PUC)");
    uart_.dropOutput();
    uart_.clearReceiver();
    startFromReset();
  };
  loader_.onStop = [this] {
    mode_ = Mode::kHalted;
    uart_.setTurnaround(0);
  };
}

void Mcu::powerOn(StartMode mode) {
  switch (mode) {
    case StartMode::kLoader:
      startLoader();
      break;
    case StartMode::kApplication:
      uart_.setTurnaround(0);
      startApplication();
      break;
    case StartMode::kReset:
      startFromReset();
      break;
  }
}

void Mcu::startFromReset() {
  ignored_ = 0;
  // Only the loader keeps the guide's turnaround.
  uart_.setTurnaround(0);
  if (memory_.readWord(kResetVector) == 0xFFFF) {
    mode_ = Mode::kHalted;
    trace_.log("nothing runs: the reset vector is erased");
    return;
  }
  startApplication();
}

// The application sets DCOCTL and BCSCTL1 from CALDCO_1MHZ and CALBC1_1MHZ
// (0x10FE, 0x10FF), as examples/sample-firmware.txt does in its first
// instructions; another chip's constants, or erased ones, put it off speed.
void Mcu::startApplication() {
  mode_ = Mode::kApplication;
  const bool own = memory_.read(0x10FE) == ownSegmentA_[0x3E] &&
                   memory_.read(0x10FF) == ownSegmentA_[0x3F];
  app_.start(own || !applicationUsesCalibration_);
}

void Mcu::startLoader() {
  // The loader's first look is at the key: with it set, the entry pattern is
  // an ordinary start, and only JTAG could erase the key again.
  if (memory_.keyAddress() != 0 &&
      memory_.readWord(memory_.keyAddress()) == kKeyDisablesLoader) {
    trace_.log("loader disabled: the key at FFDE is AA55");
    startFromReset();
    return;
  }
  mode_ = Mode::kLoader;
  loader_.start();
}

void Mcu::jump(uint16_t pc) {
  ignored_ = 0;
  uart_.setTurnaround(0);
  // Erased flash holds no program: the CPU runs nothing useful there.
  if (memory_.readWord(pc) == 0xFFFF) {
    mode_ = Mode::kHalted;
    trace_.log("loader jumped to %04X: erased flash, nothing runs", pc);
    return;
  }
  trace_.log("loader jumped to %04X", pc);
  startApplication();
}

void Mcu::onPins(PinEvent event) {
  switch (event) {
    case PinEvent::kNone:
      return;
    case PinEvent::kResetAsserted:
      mode_ = Mode::kReset;
      uart_.setTurnaround(0);
      // What the MCU was about to send dies with it.
      uart_.dropOutput();
      uart_.clearReceiver();
      ignored_ = 0;
      trace_.log("mcu held in reset");
      return;
    case PinEvent::kStartLoader:
      trace_.log("mcu out of reset into the loader");
      startLoader();
      return;
    case PinEvent::kNormalStart:
      trace_.log("mcu out of reset");
      startFromReset();
      return;
  }
}

void Mcu::onByte(const RxByte &b) {
  switch (mode_) {
    case Mode::kLoader:
      loader_.onByte(b);
      return;
    case Mode::kApplication:
      app_.onByte(b);
      return;
    case Mode::kReset:
    case Mode::kHalted:
      if (++ignored_ <= 4) trace_.log("rx %02X ignored: nothing runs", b.value);
      return;
  }
}

void Mcu::hostClosed() {
  loader_.resetReceiver();
  uart_.dropOutput();
  uart_.clearReceiver();
}

Mcu::Action Mcu::firstAction(const std::deque<RxByte> &queued) const {
  Loader::Receiver scan = loader_.receiver();
  // Where the frame being received starts in `queued`; none: before it,
  // with its first bytes handed over already.
  constexpr size_t kNone = static_cast<size_t>(-1);
  size_t frameStart = kNone;
  for (size_t i = 0; i < queued.size(); ++i) {
    const RxByte &b = queued[i];
    if (mode_ == Mode::kApplication && app_.actsOn(b))
      return {i, uart_.answerDelay()};
    if (mode_ != Mode::kLoader) continue;
    const Loader::Rx before = scan.rx;
    if (loader_.actsOn(scan, b)) {
      // A sync or a byte that refuses a frame's head: answered at once.
      if (before != Loader::Rx::kBody || scan.rx != Loader::Rx::kIdle)
        return {i, uart_.answerDelay()};
      std::vector<uint8_t> frame;
      if (frameStart == kNone) {
        std::span<const uint8_t> first = loader_.partialFrame();
        frame.assign(first.begin(), first.end());
        frameStart = 0;
      }
      for (size_t k = frameStart; k <= i; ++k) frame.push_back(queued[k].value);
      return {i, loader_.leastAnswerTime(frame)};
    }
    if (before == Loader::Rx::kHeader && scan.rx == Loader::Rx::kBody)
      frameStart = i;
  }
  return {queued.size()};
}

}  // namespace sim
