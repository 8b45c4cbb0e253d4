// The MCU's UART: its own speed, what the host's bytes look like when the
// host runs at another speed, and, with --realtime, the time characters take
// on the wire.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "clock.h"
#include "faults.h"
#include "pty_port.h"
#include "trace.h"

namespace sim {

struct RxByte {
  uint8_t value = 0;
  uint8_t sent = 0;      // what the host wrote
  bool garbled = false;  // sent at another speed than the UART's
  Nanos arrived = 0;     // when its stop bit has been received
};

// What a receiver at `receiverBaud` samples from one character sent at
// `senderBaud` (start bit, 8 data bits LSB first, even parity, stop bit, then
// an idle line): each data bit is sampled in the middle of the receiver's
// own bit time.
uint8_t sampleCharacter(uint8_t value, uint32_t senderBaud,
                        uint32_t receiverBaud);
// Speeds within 3 % of each other make a working line.
bool speedsMatch(uint32_t a, uint32_t b);

class Uart {
 public:
  Uart(PtyPort &port, Trace &trace, Faults &faults, bool realtime)
      : port_(port), trace_(trace), faults_(faults), realtime_(realtime) {}

  uint32_t speed() const { return speed_; }
  void setSpeed(uint32_t baud);

  // Bytes the host wrote, read from the line at `readAt`.
  void receive(const uint8_t *data, size_t count, Nanos readAt);
  // The next byte whose reception has completed by `now`.
  bool nextReceived(Nanos now, RxByte &out);
  // Queues bytes to send, none of them before `readyAt`.
  void transmit(const std::vector<uint8_t> &bytes, Nanos readyAt);
  // Puts on the line every queued byte that is due.
  void pump(Nanos now);
  // When the next byte is due to be received or sent (INT64_MAX: none).
  Nanos nextDeadline() const;
  bool outputPending() const { return !tx_.empty(); }
  // Reset of the MCU: what it was about to send is lost.
  void dropOutput();
  void dropInput();
  void setHostOpen(bool open) { hostOpen_ = open; }

 private:
  struct TxByte {
    uint8_t value;
    uint32_t baud;
    Nanos due;
  };

  // The wire between the host's transmitter and the MCU's receiver: the
  // faults that act there. False when the byte does not reach the MCU.
  bool crossWire(RxByte &b);

  PtyPort &port_;
  Trace &trace_;
  Faults &faults_;
  bool realtime_;
  bool hostOpen_ = true;
  uint32_t speed_ = 9600;
  std::deque<RxByte> rx_;
  std::deque<TxByte> tx_;
  Nanos lastRxDone_ = 0;
  Nanos lastTxDone_ = 0;
  bool frontDecided_ = false;  // the front byte's fault has been applied
};

}  // namespace sim
