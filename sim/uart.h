// SPDX-License-Identifier: MIT
// The MCU's UART: its own speed, what the host's bytes look like when the
// host runs at another speed, and, with --realtime, the time characters take
// on the wire.
//
// The receive side is the host's output queue and the line. A byte the host
// wrote starts on the line when the line is free (the previous character
// has ended) and arrives one character time later; a host flush drops the
// bytes that have not started yet, as a real host's UART drops what has not
// left its queue. The simulator wakes only for the bytes the MCU acts on;
// the others are handed over with their own arrival times when it next
// wakes.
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
  Nanos started = 0;     // when its start bit went on the line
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
  // The least time from a byte's arrival to the end of an answer to it.
  Nanos answerDelay() const { return realtime_ ? characterTime(speed_) : 0; }
  void setSpeed(uint32_t baud);
  // The loader reprograms its clock after the answer queued last has left:
  // from then on the UART runs at `baud`, and what starts to arrive within
  // `settle` after that moment is lost while the clock settles.
  void switchAfterAnswer(uint32_t baud, Nanos settle);

  // The loader misses a character whose start bit comes less than
  // `turnaround` after its own last character (0: any gap is taken).
  void setTurnaround(Nanos turnaround) { turnaround_ = turnaround; }
  // A write to the clock registers: the UART's bit clock is off its speed
  // until the next reset.
  void detune();

  // Bytes the host wrote, read from the pty at `readAt`.
  void receive(const uint8_t *data, size_t count, Nanos readAt);
  // The host flushed its output at `at`: what had not started is gone.
  void hostFlushed(Nanos at);
  // The next byte that has arrived by `now`, after the wire's faults.
  bool nextReceived(Nanos now, RxByte &out);
  // When the last of the host's characters taken so far has ended.
  Nanos lineFreeAt() const { return lastRxDone_; }
  // The host's bytes not handed over yet, oldest first.
  const std::deque<RxByte> &queued() const { return rx_; }
  // A reset or a host that closes the port: the queue and the line's
  // timing start afresh.
  void clearReceiver();

  // Queues one answer, none of it before `readyAt`. It goes on the wire as
  // one write when its last byte is due (--realtime: when that byte's stop
  // bit has been sent), so the host sees the whole answer when the line
  // would have carried it.
  void transmit(const std::vector<uint8_t> &bytes, Nanos readyAt);
  // Puts every answer that is due on the line.
  void pump(Nanos now);
  // When the next answer is due (INT64_MAX: none).
  Nanos transmitDeadline() const;
  bool outputPending() const { return !tx_.empty(); }
  // Reset of the MCU: what it was about to send is lost.
  void dropOutput();
  void setHostOpen(bool open) { hostOpen_ = open; }

 private:
  struct TxByte {
    uint8_t value;
    uint32_t baud;
    Nanos due;
    bool last;     // of its answer
    bool decided;  // its fault has been applied
  };
  // The wire between the host's transmitter and the MCU's receiver: the
  // faults that act there. False when the byte does not reach the MCU.
  bool crossWire(RxByte &b);
  // Applies the faults and the host's receive speed to one byte; false:
  // dropped.
  bool decide(TxByte &b, uint32_t host);

  PtyPort &port_;
  Trace &trace_;
  Faults &faults_;
  bool realtime_;
  bool hostOpen_ = true;
  uint32_t speed_ = 9600;
  std::deque<RxByte> rx_;
  std::deque<TxByte> tx_;
  Nanos lastRxDone_ = 0;        // when the line is free of the host's bytes
  Nanos lastHandedOver_ = 0;    // arrival of the last byte handed over
  uint32_t lastHostSpeed_ = 0;  // the host's speed at its last byte
  Nanos lastTxDone_ = 0;
  Nanos retryAt_ = 0;    // the host's input was full
  Nanos settledAt_ = 0;  // the clock is stable again (switchAfterAnswer)
  Nanos turnaround_ = 0;
  Nanos lastAnswerOut_ = 0;  // the last answer went on the line
};

}  // namespace sim
