// SPDX-License-Identifier: MIT
// Waits that a caller's signals cannot change. A program that links the
// library may run its own timers or get SIGCHLD: a call interrupted by such a
// signal (EINTR) goes on with what remains of its wait instead of failing the
// job or starting its whole wait again.
#pragma once

#include <chrono>
#include <cstdint>

namespace vandrel {

using WaitClock = std::chrono::steady_clock;

// Sleeps `microseconds` in all, however many signals arrive meanwhile.
void sleepFor(uint64_t microseconds);

// Waits until fd is ready for `events` (poll flags) or `deadline` passes.
// Returns the poll result: > 0 ready (revents in *revents when given), 0 when
// the deadline passed, -1 with errno on a failure other than EINTR.
int pollUntil(int fd, short events, WaitClock::time_point deadline,
              short *revents = nullptr);

}  // namespace vandrel
