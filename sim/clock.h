// SPDX-License-Identifier: MIT
// Time inside the simulator: nanoseconds of the monotonic clock.
#pragma once

#include <cstdint>
#include <ctime>

namespace sim {

using Nanos = int64_t;

inline constexpr Nanos kMillisecond = 1'000'000;
inline constexpr Nanos kSecond = 1'000'000'000;

inline Nanos monotonicNow() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<Nanos>(ts.tv_sec) * kSecond + ts.tv_nsec;
}

// One character on the wire: start bit, 8 data bits, parity, stop bit.
inline constexpr int kBitsPerCharacter = 11;

inline Nanos characterTime(uint32_t baud) {
  return baud == 0 ? 0 : kBitsPerCharacter * kSecond / baud;
}

}  // namespace sim
