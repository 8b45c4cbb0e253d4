// SPDX-License-Identifier: MIT
// The serial bootstrap loader in the MCU's ROM.
//
// Every command is preceded by the synchronisation byte 0x80, answered with
// 0x90. A command frame is "80 CMD L1 L2 AL AH LL LH data... CKL CKH" with
// L1 = L2 = data length + 4 (even, 4..254) and the inverted XOR checksum of
// the even and odd bytes. 0x90 acknowledges; 0xA0 refuses a bad frame, a
// failed or locked operation and an unknown command. Until the right
// password (the 32 bytes at 0xFFE0-0xFFFF) is given, only RX password, mass
// erase and change baud rate are carried out. The unlock lasts until the
// next entry into the loader. By default it is the 2.02 loader of the F2xx:
// a wrong password is acknowledged like a right one and erases the flash
// unless the key at 0xFFDE says otherwise; erase check and TX BSL version
// exist only on versions below 2.00. Entering the loader by its pin
// sequence clears LOCKA, so those erases take information segment A, the
// factory calibration, with them (TI's e2e forum, threads 603780 and
// 1332109, after the loader guide SLAU319's mass-erase section).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "clock.h"
#include "faults.h"
#include "memory.h"
#include "trace.h"
#include "uart.h"

namespace sim {

inline constexpr uint8_t kSync = 0x80;
inline constexpr uint8_t kAck = 0x90;
inline constexpr uint8_t kNak = 0xA0;

// The loader's checksum over `count` bytes: low byte the inverted XOR of
// the bytes at even offsets, high byte that of the bytes at odd offsets.
uint16_t bslChecksum(const uint8_t *data, size_t count);

struct FlashTiming {
  bool realtime = false;
  uint32_t clockHz = 350000;
};

// Where loaders differ, or the documents leave room (see --help).
struct LoaderModel {
  Nanos settle = 10 * kMillisecond;  // after a speed change
  bool refuseWrongPassword = false;  // 0xA0, nothing erased
  // As though LOCKA stayed set: mass erase and a wrong password keep
  // information segment A. No 2.0x loader does that (it clears LOCKA at
  // entry); a kinder chip for experiments, never for the tests of a host.
  bool keepSegmentA = false;
  // The least gap after the loader's last character (SLAU319 1.4).
  Nanos turnaround = 1200 * kMillisecond / 1000;
};

class Loader {
 public:
  Loader(Memory &memory, Uart &uart, Faults &faults, Trace &trace,
         FlashTiming timing, LoaderModel model)
      : memory_(memory),
        uart_(uart),
        faults_(faults),
        trace_(trace),
        timing_(timing),
        model_(model) {}

  // The receiver's place in the byte stream: waiting for a sync, for a
  // frame's header, or inside a frame.
  enum class Rx { kIdle, kHeader, kBody };
  struct Receiver {
    Rx rx = Rx::kIdle;
    size_t size = 0;  // bytes of the frame so far
    uint8_t l1 = 0;
    Nanos last = 0;  // arrival of the previous byte
  };

  // Entry from reset: locked, 9600 baud, waiting for synchronisation.
  void start();
  void onByte(const RxByte &b);
  // Drops a frame in progress (the host went away).
  void resetReceiver();
  bool unlocked() const { return unlocked_; }
  // Whether the loader answers or carries out something on `b`, the next
  // byte after those `scan` has followed; `scan` moves on as the receiver
  // would. Start from receiver().
  bool actsOn(Receiver &scan, const RxByte &b) const;
  const Receiver &receiver() const { return receiver_; }
  // The bytes of the frame in progress that have been handed over already.
  std::span<const uint8_t> partialFrame() const { return frame_; }
  // A lower bound of the time from the end of `frame`, the whole next frame
  // the loader receives, to the end of its answer on the line (--realtime;
  // else 0): the flash time of an RX data block that is programmed for
  // certain and its acknowledgement, the data frame answering a TX data
  // block, else one character. The simulator may hand the frame's last
  // byte over that much later and still answer on time.
  Nanos leastAnswerTime(std::span<const uint8_t> frame) const;

  // Load PC: called once the acknowledgement is queued.
  std::function<void(uint16_t pc, Nanos at)> onJump;
  // The hang-up fault fired after an acknowledged RX data block.
  std::function<void()> onHangup;
  // A write to the watchdog or the flash controller without its password:
  // a reset (PUC), after which the chip starts as from power-on.
  std::function<void()> onReset;
  // A write over the loader's own stack and variables: it runs no more
  // until the next reset.
  std::function<void()> onStop;

 private:
  enum class Step {
    kIgnored,
    kGapThenIgnored,  // a frame timed out; the byte is not a sync
    kSync,
    kNotHeader,
    kFrameByte,
    kBadHead,
    kFrameEnd,
  };
  // One byte through the receiver: the one place of its rules, shared by
  // onByte() and actsOn().
  static Step advance(Receiver &r, uint8_t value, Nanos arrived);

  // What a write did to the loader itself.
  enum class Halt { kNone, kReset, kStopped };
  struct Result {
    bool ack = false;
    Halt halt = Halt::kNone;
    Nanos busy = 0;                // flash time, with --realtime
    std::vector<uint8_t> payload;  // for commands that answer a data frame
    bool dataFrame = false;
  };
  struct Request {
    uint8_t cmd;
    uint16_t address;
    uint16_t length;  // the frame's LL LH
    std::span<const uint8_t> data;
  };
  // One row per command the loader knows. `locked`: refused until the right
  // password; `takesData`: a frame with data for any other is refused;
  // `before`: the first loader version without it (0: every version has it).
  struct Command {
    uint8_t code;
    const char *name;
    bool locked;
    bool takesData;
    Result (Loader::*handler)(const Request &);
    uint16_t before = 0;
  };
  static std::span<const Command> commands();

  void handleFrame(Nanos at);
  // Carries out a write's halt; true when the loader does not answer.
  bool halt(Halt halt);
  Result execute(const Request &q);
  Result refuse(const Request &q, const char *why);
  Result rxPassword(const Request &q);
  Result rxDataBlock(const Request &q);
  Result txDataBlock(const Request &q);
  Result eraseSegment(const Request &q);
  Result massErase(const Request &q);
  Result loadPc(const Request &q);
  Result eraseCheck(const Request &q);
  Result txVersion(const Request &q);
  Result changeBaudRate(const Request &q);
  // A mass erase: main and information memory, segment A included, as the
  // loader cleared LOCKA at entry.
  void eraseAll();
  // Why an RX data block cannot be written, or a TX data block read
  // (nullptr: it can).
  static const char *rxDataBlockRefusal(const Request &q);
  static const char *txDataBlockRefusal(const Request &q);
  // Writes the block's bytes in the order they came, as the loader does
  // while they arrive; a register, RAM, flash, ROM or vacant address each
  // as the chip takes it.
  Result program(uint16_t address, std::span<const uint8_t> data);
  // A register write of `count` (1 or 2) bytes; the halt it causes.
  Halt writeRegister(uint16_t address, const uint8_t *bytes, uint32_t count);
  // The bytes or words that writing [address, address + length) programs.
  uint32_t programmedUnits(uint16_t address, uint16_t length) const;
  Nanos cycles(uint32_t n) const;
  void send(std::vector<uint8_t> bytes, Nanos at, const char *what);

  Memory &memory_;
  Uart &uart_;
  Faults &faults_;
  Trace &trace_;
  FlashTiming timing_;
  LoaderModel model_;
  bool unlocked_ = false;
  Receiver receiver_;
  std::vector<uint8_t> frame_;
  uint32_t pendingBaud_ = 0;  // set by change baud rate, taken after the ack
};

}  // namespace sim
