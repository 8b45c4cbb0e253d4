// SPDX-License-Identifier: MIT
// The structured twin of the log: every layer hands what it saw to the event
// callback through these calls, beside the log line that says the same.
#pragma once

#include <cstdint>

#include "Vandrel.h"

namespace vandrel::events {

// An event of `kind` with every other field at its "none" value: state the
// job's step being performed, -1 outside one; command -1 or the one in
// flight.
VandrelEvent make(int kind);

// Hands the event to the callback, if one is set.
void send(const VandrelEvent &event);

// Whether a callback is set: callers skip building costly events without.
bool wanted();

// The job marks the step it performs (-1 when the step is over), so that
// its events name that step even after gState moved on to the next.
void setStep(int step);

// The loader command whose frame and answer are being exchanged, for the
// checks that fail meanwhile; restored when the scope ends.
class CommandScope {
 public:
  CommandScope(int command, uint32_t address);
  ~CommandScope();
  CommandScope(const CommandScope &) = delete;
  CommandScope &operator=(const CommandScope &) = delete;

 private:
  int command_;
  uint32_t address_;
};

// While it lives, a refused command counts as a refused password: the
// password command itself, and the read that confirms a password which a
// 2xx loader acknowledged whatever it was.
class PasswordScope {
 public:
  PasswordScope();
  ~PasswordScope();
  PasswordScope(const PasswordScope &) = delete;
  PasswordScope &operator=(const PasswordScope &) = delete;

 private:
  bool outer_;
};

// While it lives, an answer that does not start with 0x80 counts as the
// refusal of a locked loader: the read got the loader's 0xA0.
class LockedAnswerScope {
 public:
  LockedAnswerScope();
  ~LockedAnswerScope();
  LockedAnswerScope(const LockedAnswerScope &) = delete;
  LockedAnswerScope &operator=(const LockedAnswerScope &) = delete;

 private:
  bool outer_;
};

// The reason of a logged check, from the function that logs it and its
// text; kVandrelCheckPasswordRefused for a refusal of the password command.
int checkReason(const char *function, const char *text);

void systemError(int operation, int error, const char *device);
void imageRefused(int reason, const char *path, int line, int64_t limit,
                  int64_t value);
void status(const char *function, int status);

}  // namespace vandrel::events
