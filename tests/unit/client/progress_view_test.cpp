// SPDX-License-Identifier: MIT
// The status line of a flash: one bar from the erase through the write and
// the read-back, the time left with the read-back counted, and what fits in
// 80 and in 40 columns. Driven by the library's events at chosen times.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client_events.h"
#include "core/job_tracker.h"
#include "core/progress_view.h"

namespace {

using namespace vandrel::cli;
using namespace vandrel::test;
using std::chrono::milliseconds;

OwnedEvent verifyBegun(unsigned total) {
  OwnedEvent e = eventOf(kVandrelEventVerifyBegun, kStateLeaveBsl);
  e.event.total = total;
  return e;
}

OwnedEvent bytesRead(unsigned done, unsigned total) {
  OwnedEvent e = eventOf(kVandrelEventBytesRead, kStateLeaveBsl);
  e.event.done = done;
  e.event.total = total;
  return e;
}

OwnedEvent verifyEnded() {
  OwnedEvent e = eventOf(kVandrelEventVerifyEnded, kStateLeaveBsl);
  e.event.status = 0;
  return e;
}

// A run of 4096 bytes written at 2048 bytes a second, read back at twice
// that, its events at their times from `start`.
struct Moment {
  const char *name;
  int libraryPercent;
  std::vector<std::pair<int, OwnedEvent>> events;  // ms from the start
  int nowMs;
  int overall;         // with the read-back counted
  int withoutVerify;   // --no-verify: the library's own
  std::string wide;    // a part of the line at 80 columns
  std::string narrow;  // the whole line at 40 columns
};

TEST(StatusLine, OneBarRunsOnThroughTheReadBack) {
  const Clock::time_point start = Clock::now();
  const auto at = [start](int ms) { return start + milliseconds(ms); };
  const std::vector<std::pair<int, OwnedEvent>> toHalf = {
      {0, runBegun()},
      {0, portOpened("/dev/ttyUSB0")},
      {0, stepBegun(kStateSendApplication)},
      {0, bytesWritten(0, 0, 4096)},
      {1000, bytesWritten(2048, 2048, 4096)}};
  std::vector<std::pair<int, OwnedEvent>> written = toHalf;
  written.push_back({2000, bytesWritten(2048, 4096, 4096)});
  written.push_back({2000, stepEnded(kStateSendApplication, 0)});
  std::vector<std::pair<int, OwnedEvent>> halfRead = written;
  halfRead.push_back({2000, verifyBegun(4096)});
  halfRead.push_back({2500, bytesRead(2048, 4096)});
  std::vector<std::pair<int, OwnedEvent>> read = halfRead;
  read.push_back({3000, bytesRead(4096, 4096)});
  read.push_back({3000, verifyEnded()});
  read.push_back({3000, stepBegun(kStateCalibrateDco)});

  const Moment moments[] = {
      // Half written: half of the write's share; the time left counts the
      // rest of the write and a read-back at the write's rate.
      {"half written", 49, toHalf, 1000, 25, 49,
       "[#####...............]  25%  0:03 left  writing the image  2.0/4.0 "
       "KiB",
       "[##......]  25%  0:03 left  writing"},
      // Written whole: the bar is half full, not at 90 waiting.
      {"written", 90, written, 2000, 47, 90, "  47%  0:02 left",
       "[###.....]  47%  0:02 left  leaving"},
      // Half read back, at its own rate now.
      {"half read back", 90, halfRead, 2500, 68, 90,
       "  68%  0:01 left  verifying by read-back  2.0/4.0 KiB",
       "[#####...]  68%  0:01 left  verifying"},
      // A phase too long for 80 columns gives way to its word.
      {"read back", 99, read, 3000, 99, 99, "  99%  0:00 left  calibrating",
       "[#######.]  99%  0:00 left  calibrating"},
  };
  for (const Moment &m : moments) {
    SCOPED_TRACE(m.name);
    JobTracker job;
    for (auto [ms, event] : m.events) job.onEvent(event.get(), at(ms));
    job.onProgress(m.libraryPercent, at(m.nowMs));
    EXPECT_EQ(job.overallPercent(true), m.overall);
    EXPECT_EQ(job.overallPercent(false), m.withoutVerify);
    const std::string wide =
        statusLine(job, start, at(m.nowMs), 80, true, true);
    EXPECT_NE(wide.find(m.wide), std::string::npos) << wide;
    EXPECT_LT(wide.size(), 80u) << wide;
    const std::string narrow =
        statusLine(job, start, at(m.nowMs), 40, true, true);
    EXPECT_EQ(narrow, m.narrow);
  }
}

}  // namespace
