// SPDX-License-Identifier: MIT
// The exchange as the simulator saw it, one timestamped line per event, for
// debugging a host. Disabled when no file is given.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "clock.h"

namespace sim {

class Trace {
 public:
  Trace() = default;
  ~Trace();
  Trace(const Trace &) = delete;
  Trace &operator=(const Trace &) = delete;

  bool open(const std::string &path, std::string &error);
  bool enabled() const { return file_ != nullptr; }
  // printf-style; the line end is added.
  void log(const char *format, ...) __attribute__((format(printf, 2, 3)));
  // Events logged until clearEventTime() carry time `t` instead of the
  // clock's: a byte handed over late keeps its own arrival time.
  void setEventTime(Nanos t) { eventTime_ = t; }
  void clearEventTime() { eventTime_ = 0; }
  // "<what> 80 12 04 ..." with the bytes in hex.
  void bytes(const char *what, const uint8_t *data, size_t count);

 private:
  FILE *file_ = nullptr;
  Nanos start_ = monotonicNow();
  Nanos eventTime_ = 0;
};

std::string hexBytes(const uint8_t *data, size_t count);

}  // namespace sim
