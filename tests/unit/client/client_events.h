// SPDX-License-Identifier: MIT
// Events as the library sends them, for the client's unit tests: one
// builder per kind, with the fields that kind fills.
#pragma once

#include <Vandrel.h>

#include <string>
#include <vector>

namespace vandrel::test {

// An event with the strings it points at, so a list of them outlives the
// temporaries it was built from.
struct OwnedEvent {
  VandrelEvent event{};
  std::string function;
  std::string text;
  std::string detail;

  const VandrelEvent &get() {
    event.function = function.empty() ? nullptr : function.c_str();
    event.text = text.empty() ? nullptr : text.c_str();
    event.detail = detail.empty() ? nullptr : detail.c_str();
    return event;
  }
};

inline OwnedEvent eventOf(int kind, int state = -1) {
  OwnedEvent e;
  e.event.kind = kind;
  e.event.state = state;
  e.event.command = -1;
  e.event.line = -1;
  return e;
}

inline OwnedEvent runBegun() { return eventOf(kVandrelEventRunBegun); }
inline OwnedEvent skipped(int reason) {
  OwnedEvent e = eventOf(kVandrelEventSkipped);
  e.event.reason = reason;
  return e;
}
inline OwnedEvent imageChosen(const std::string &path) {
  OwnedEvent e = eventOf(kVandrelEventImageChosen);
  e.text = path;
  return e;
}
inline OwnedEvent stepBegun(int step) {
  return eventOf(kVandrelEventStepBegun, step);
}
inline OwnedEvent stepEnded(int step, int status) {
  OwnedEvent e = eventOf(kVandrelEventStepEnded, step);
  e.event.status = status;
  return e;
}
inline OwnedEvent portOpened(const std::string &device) {
  OwnedEvent e = eventOf(kVandrelEventPortOpened, kStateOpenPort);
  e.text = device;
  return e;
}
// "Function: text", as the log line names the check.
inline OwnedEvent checkFailed(int reason, const std::string &check,
                              int state = -1, int command = -1) {
  OwnedEvent e = eventOf(kVandrelEventCheckFailed, state);
  const size_t colon = check.find(": ");
  e.function = check.substr(0, colon);
  e.text = check.substr(colon + 2);
  e.event.reason = reason;
  e.event.command = command;
  return e;
}
inline OwnedEvent imageRefused(int reason, const std::string &path,
                               int state = -1, int line = 0,
                               long long limit = 0, long long value = 0,
                               const std::string &detail = "") {
  OwnedEvent e = eventOf(kVandrelEventImageRefused, state);
  e.event.reason = reason;
  e.text = path;
  e.event.line = line;
  e.event.limit = limit;
  e.event.value = value;
  e.detail = detail;
  return e;
}
inline OwnedEvent systemError(int operation, int error, int state = -1,
                              const std::string &device = "", int line = -1,
                              long long value = 0) {
  OwnedEvent e = eventOf(kVandrelEventSystemError, state);
  e.event.reason = operation;
  e.event.error = error;
  e.text = device;
  e.event.line = line;
  e.event.value = value;
  return e;
}
inline OwnedEvent bytesWritten(unsigned count, unsigned done, unsigned total) {
  OwnedEvent e = eventOf(kVandrelEventBytesWritten, kStateSendApplication);
  e.event.count = count;
  e.event.done = done;
  e.event.total = total;
  return e;
}
inline OwnedEvent wrongDevice(int which, unsigned expected, unsigned found,
                              int state) {
  OwnedEvent e = eventOf(kVandrelEventWrongDevice, state);
  e.event.reason = which;
  e.event.limit = expected;
  e.event.value = found;
  return e;
}
inline OwnedEvent frameSent(int command, int state) {
  OwnedEvent e = eventOf(kVandrelEventFrameSent, state);
  e.event.command = command;
  return e;
}

}  // namespace vandrel::test
