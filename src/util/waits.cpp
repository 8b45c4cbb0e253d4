// SPDX-License-Identifier: MIT
#include "util/waits.h"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace vandrel {

void sleepFor(uint64_t microseconds) {
  // An absolute deadline on the monotonic clock: each retry sleeps only what
  // is left, and a change of the wall clock moves nothing.
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  const uint64_t nanoseconds =
      static_cast<uint64_t>(deadline.tv_nsec) + (microseconds % 1000000) * 1000;
  deadline.tv_sec +=
      static_cast<time_t>(microseconds / 1000000 + nanoseconds / 1000000000);
  deadline.tv_nsec = static_cast<long>(nanoseconds % 1000000000);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) ==
         EINTR) {
  }
}

int pollUntil(int fd, short events, WaitClock::time_point deadline,
              short *revents) {
  // poll() would skip a negative descriptor and wait out the deadline; the
  // call that follows would fail with EBADF anyway.
  if (fd < 0) {
    errno = EBADF;
    return -1;
  }
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        deadline - WaitClock::now());
    const int timeoutMs =
        left.count() <= 0
            ? 0
            : static_cast<int>(std::min<int64_t>(left.count(), INT32_MAX));
    pollfd waiting{fd, events, 0};
    const int ready = poll(&waiting, 1, timeoutMs);
    if (ready == -1 && errno == EINTR) continue;
    if (ready > 0 && revents != nullptr) *revents = waiting.revents;
    return ready;
  }
}

}  // namespace vandrel
