#include "uart.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace sim {

uint8_t sampleCharacter(uint8_t value, uint32_t senderBaud,
                        uint32_t receiverBaud) {
  if (senderBaud == 0 || receiverBaud == 0) return 0x00;
  int parity = __builtin_parity(value);
  auto senderBit = [&](uint64_t index) -> int {
    if (index == 0) return 0;  // start bit
    if (index <= 8) return (value >> (index - 1)) & 1;
    if (index == 9) return parity;  // even parity
    return 1;                       // stop bit, idle line
  };
  uint8_t out = 0;
  for (int k = 0; k < 8; ++k) {
    // Middle of the receiver's data bit k: (k + 1.5) receiver bit times
    // after the falling edge of the start bit.
    uint64_t index = (static_cast<uint64_t>(2 * k + 3) * senderBaud) /
                     (2 * static_cast<uint64_t>(receiverBaud));
    out |= static_cast<uint8_t>(senderBit(index) << k);
  }
  return out;
}

bool speedsMatch(uint32_t a, uint32_t b) {
  uint64_t d = a > b ? a - b : b - a;
  return d * 100 <= 3 * static_cast<uint64_t>(std::max(a, b));
}

void Uart::setSpeed(uint32_t baud) {
  if (baud != speed_) trace_.log("uart %u baud", baud);
  speed_ = baud;
}

void Uart::receive(const uint8_t *data, size_t count, Nanos readAt) {
  uint32_t host = port_.hostTxSpeed();
  bool match = speedsMatch(host, speed_);
  for (size_t i = 0; i < count; ++i) {
    RxByte b;
    b.sent = data[i];
    b.garbled = !match;
    b.value = match ? data[i] : sampleCharacter(data[i], host, speed_);
    // The host's write starts the character; it has arrived one character
    // time later, and never before the previous one has.
    b.arrived = realtime_ ? std::max(readAt, lastRxDone_) + characterTime(host)
                          : readAt;
    lastRxDone_ = b.arrived;
    if (b.garbled)
      trace_.log("rx garbled %02X as %02X (host %u baud, mcu %u baud)", data[i],
                 b.value, host, speed_);
    rx_.push_back(b);
  }
}

bool Uart::nextReceived(Nanos now, RxByte &out) {
  while (!rx_.empty() && rx_.front().arrived <= now) {
    out = rx_.front();
    rx_.pop_front();
    if (crossWire(out)) return true;
  }
  return false;
}

bool Uart::crossWire(RxByte &b) {
  if (faults_.echo() && hostOpen_) {
    // The host's own line: it hears the byte as it sent it, when the MCU
    // would have it.
    if (write(port_.fd(), &b.sent, 1) != 1)
      trace_.log("echo of %02X lost: the host's input is full", b.sent);
  }
  if (faults_.deadRx()) {
    trace_.log("rx %02X lost on the wire (fault)", b.sent);
    return false;
  }
  if (faults_.corruptReceived()) {
    trace_.log("rx corrupted %02X to %02X (fault)", b.value,
               static_cast<uint8_t>(~b.value));
    b.value = static_cast<uint8_t>(~b.value);
  }
  return true;
}

void Uart::transmit(const std::vector<uint8_t> &bytes, Nanos readyAt) {
  for (uint8_t v : bytes) {
    Nanos due = readyAt;
    if (realtime_) {
      // The byte reaches the host when its stop bit has been sent.
      due = std::max(readyAt, lastTxDone_) + characterTime(speed_);
      lastTxDone_ = due;
    }
    tx_.push_back({v, speed_, due});
  }
}

void Uart::pump(Nanos now) {
  while (!tx_.empty() && tx_.front().due <= now) {
    TxByte &b = tx_.front();
    if (!frontDecided_) {
      frontDecided_ = true;
      TxAction a = faults_.onTransmit();
      if (a == TxAction::kDrop) {
        trace_.log("tx dropped %02X (fault)", b.value);
        tx_.pop_front();
        frontDecided_ = false;
        continue;
      }
      if (a == TxAction::kCorrupt) {
        trace_.log("tx corrupted %02X to %02X (fault)", b.value,
                   static_cast<uint8_t>(~b.value));
        b.value = static_cast<uint8_t>(~b.value);
      }
      uint32_t host = port_.hostRxSpeed();
      if (!speedsMatch(host, b.baud)) {
        uint8_t seen = sampleCharacter(b.value, b.baud, host);
        trace_.log("tx garbled %02X as %02X (mcu %u baud, host %u baud)",
                   b.value, seen, b.baud, host);
        b.value = seen;
      }
    }
    if (hostOpen_) {
      ssize_t n = write(port_.fd(), &b.value, 1);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        // The host's input queue is full: try again in a millisecond rather
        // than spinning.
        b.due = now + kMillisecond;
        return;
      }
    }
    // With no host on the line, the byte goes nowhere, as on a real wire.
    tx_.pop_front();
    frontDecided_ = false;
  }
}

Nanos Uart::nextDeadline() const {
  Nanos t = LLONG_MAX;
  if (!rx_.empty()) t = std::min(t, rx_.front().arrived);
  if (!tx_.empty()) t = std::min(t, tx_.front().due);
  return t;
}

void Uart::dropOutput() {
  tx_.clear();
  frontDecided_ = false;
}

void Uart::dropInput() { rx_.clear(); }

}  // namespace sim
