// SPDX-License-Identifier: MIT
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

// A DCO or BCSCTL write moves the clock that the loader's software UART
// times its bits with (F2xx family user's guide, basic clock module). How
// far depends on the value; any value other than the loader's own is taken
// as one that leaves the bit clock an eighth off, beyond the 3 % a UART
// tolerates.
void Uart::detune() {
  const uint32_t off = speed_ - speed_ / 8;
  trace_.log("uart clock moved by a clock register write: %u baud become %u",
             speed_, off);
  speed_ = off;
}

void Uart::switchAfterAnswer(uint32_t baud, Nanos settle) {
  const Nanos switched = tx_.empty() ? lastTxDone_ : tx_.back().due;
  setSpeed(baud);
  settledAt_ = settle == 0 ? 0 : switched + settle;
}

void Uart::receive(const uint8_t *data, size_t count, Nanos readAt) {
  const uint32_t host = port_.hostTxSpeed();
  const bool match = speedsMatch(host, speed_);
  const Nanos character = characterTime(host);
  // A host at another speed has reprogrammed its UART: what it wrote at
  // the old speed and had not sent, such as a calibration flood, no longer
  // holds the wire.
  if (host != lastHostSpeed_) {
    if (lastHostSpeed_ != 0) hostFlushed(readAt);
    lastHostSpeed_ = host;
  }
  for (size_t i = 0; i < count; ++i) {
    RxByte b;
    b.sent = data[i];
    b.garbled = !match;
    b.value = match ? data[i] : sampleCharacter(data[i], host, speed_);
    // The host's write starts the character as soon as the line is free.
    b.started = realtime_ ? std::max(readAt, lastRxDone_) : readAt;
    b.arrived = realtime_ ? b.started + character : readAt;
    lastRxDone_ = b.arrived;
    if (b.started < settledAt_) {
      // Sampled by a clock that has not settled: a framing error, or bits
      // that the loader cannot tell from noise. Either way nothing arrives.
      trace_.log(
          "rx %02X lost: the clock settles after the speed change "
          "(%.1f ms left)",
          data[i], static_cast<double>(settledAt_ - b.started) / kMillisecond);
      continue;
    }
    if (turnaround_ != 0 && lastAnswerOut_ != 0 &&
        b.started < lastAnswerOut_ + turnaround_) {
      // SLAU319 1.4: the host must wait at least 1.2 ms after the loader's
      // last character before it sends its next one; the loader is not
      // listening sooner.
      trace_.log(
          "rx %02X missed: it started %.3f ms after the loader's last "
          "character (the loader needs %.3f ms)",
          data[i],
          static_cast<double>(b.started - lastAnswerOut_) / kMillisecond,
          static_cast<double>(turnaround_) / kMillisecond);
      continue;
    }
    if (b.garbled)
      trace_.log("rx garbled %02X as %02X (host %u baud, mcu %u baud)", data[i],
                 b.value, host, speed_);
    rx_.push_back(b);
  }
}

void Uart::hostFlushed(Nanos at) {
  size_t dropped = 0;
  while (!rx_.empty() && rx_.back().started > at) {
    rx_.pop_back();
    ++dropped;
  }
  lastRxDone_ = rx_.empty() ? lastHandedOver_ : rx_.back().arrived;
  if (dropped != 0)
    trace_.log("host flushed its output: %zu bytes never crossed the line",
               dropped);
}

bool Uart::nextReceived(Nanos now, RxByte &out) {
  while (!rx_.empty() && rx_.front().arrived <= now) {
    out = rx_.front();
    rx_.pop_front();
    lastHandedOver_ = out.arrived;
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

void Uart::clearReceiver() {
  rx_.clear();
  lastRxDone_ = lastHandedOver_ = lastAnswerOut_ = 0;
}

void Uart::transmit(const std::vector<uint8_t> &bytes, Nanos readyAt) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    Nanos due = readyAt;
    if (realtime_) {
      // The byte reaches the host when its stop bit has been sent.
      due = std::max(readyAt, lastTxDone_) + characterTime(speed_);
      lastTxDone_ = due;
    }
    tx_.push_back({bytes[i], speed_, due, i + 1 == bytes.size(), false});
  }
}

bool Uart::decide(TxByte &b, uint32_t host) {
  b.decided = true;
  TxAction a = faults_.onTransmit();
  if (a == TxAction::kDrop) {
    trace_.log("tx dropped %02X (fault)", b.value);
    return false;
  }
  if (a == TxAction::kCorrupt) {
    trace_.log("tx corrupted %02X to %02X (fault)", b.value,
               static_cast<uint8_t>(~b.value));
    b.value = static_cast<uint8_t>(~b.value);
  }
  if (!speedsMatch(host, b.baud)) {
    uint8_t seen = sampleCharacter(b.value, b.baud, host);
    trace_.log("tx garbled %02X as %02X (mcu %u baud, host %u baud)", b.value,
               seen, b.baud, host);
    b.value = seen;
  }
  return true;
}

void Uart::pump(Nanos now) {
  if (now < retryAt_) return;
  std::vector<uint8_t> out;
  while (!tx_.empty()) {
    size_t end = 0;
    while (!tx_[end].last) ++end;
    if (tx_[end].due > now) return;
    out.clear();
    const uint32_t host = port_.hostRxSpeed();
    for (size_t i = 0; i <= end; ++i)
      if (tx_[i].decided || decide(tx_[i], host)) out.push_back(tx_[i].value);
    tx_.erase(tx_.begin(), tx_.begin() + static_cast<ptrdiff_t>(end) + 1);
    // With no host on the line, the bytes go nowhere, as on a real wire.
    size_t written = out.size();
    if (hostOpen_ && !out.empty()) {
      ssize_t n = write(port_.fd(), out.data(), out.size());
      if (n >= 0)
        written = static_cast<size_t>(n);
      else if (errno == EAGAIN || errno == EINTR)
        written = 0;
    }
    if (written < out.size()) {
      // The host's input queue is full: the rest waits a millisecond rather
      // than spinning.
      for (size_t i = out.size(); i-- > written;)
        tx_.push_front({out[i], 0, now, i + 1 == out.size(), true});
      retryAt_ = now + kMillisecond;
      return;
    }
    // The host can see the answer from now on; its last character has
    // ended by then (with --realtime at `due`, the line's own pace).
    if (!out.empty()) lastAnswerOut_ = now;
  }
}

Nanos Uart::transmitDeadline() const {
  if (tx_.empty()) return LLONG_MAX;
  size_t end = 0;
  while (!tx_[end].last) ++end;
  return std::max(tx_[end].due, retryAt_);
}

void Uart::dropOutput() {
  tx_.clear();
  lastAnswerOut_ = 0;
  retryAt_ = lastTxDone_ = 0;
}

}  // namespace sim
