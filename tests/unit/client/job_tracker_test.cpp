// SPDX-License-Identifier: MIT
// The job tracker, fed with the library's events: the step, runs, bytes
// written, and what the final line says the MCU was left with.
#include <Vandrel.h>

#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "core/job_tracker.h"
#include "core/outcome.h"
#include "unit/client/client_events.h"

namespace {

using namespace vandrel::cli;
using namespace vandrel::test;

void send(JobTracker &job, std::vector<OwnedEvent> events) {
  for (OwnedEvent &e : events) job.onEvent(e.get(), Clock::now());
}

TEST(JobTracker, TheStepComesFromTheStepEvents) {
  JobTracker job;
  send(job, {runBegun(), stepBegun(kStateCheckChipId)});
  EXPECT_EQ(job.state(), kStateCheckChipId);
  EXPECT_EQ(job.stepDescription(), "checking the chip id");
  // A step that ended well hands over to the next.
  send(job, {stepEnded(kStateCheckChipId, kStatusSuccess)});
  EXPECT_EQ(job.stepDescription(), "checking the loader version");
  // One that failed stays the step that failed.
  send(job, {stepBegun(kStateCheckBslVersion),
             stepEnded(kStateCheckBslVersion, kStatusWrongDevice)});
  EXPECT_EQ(job.failedStep(), kStateCheckBslVersion);
}

TEST(JobTracker, ARunStartsWithItsEventAndForgetsTheLastOne) {
  JobTracker job;
  send(job, {runBegun(), imageChosen("fw.txt"), stepBegun(0),
             portOpened("/dev/ttyX"), stepEnded(0, 0), stepBegun(9),
             checkFailed(kVandrelCheckPassedOn,
                         "bslMachineTaskStep: status == kStatusSuccess", 9),
             stepEnded(9, kStatusRetry)});
  EXPECT_EQ(job.runs(), 1);
  EXPECT_EQ(job.checks().size(), 1u);
  EXPECT_FALSE(job.portOpen());
  send(job, {runBegun()});
  EXPECT_EQ(job.runs(), 2);
  EXPECT_TRUE(job.checks().empty());
  EXPECT_EQ(job.failedStep(), -1);
  // What names the call stays: the device and the image.
  EXPECT_EQ(job.device(), "/dev/ttyX");
  EXPECT_EQ(job.image(), "fw.txt");
}

TEST(JobTracker, CountsTheBytesTheLibraryConfirmed) {
  JobTracker job;
  send(job,
       {runBegun(), stepBegun(kStateSendApplication), bytesWritten(0, 0, 256)});
  EXPECT_EQ(job.totalBytes(), 256);
  EXPECT_EQ(job.writtenBytes(), 0);
  EXPECT_TRUE(job.transferStart().has_value());
  send(job, {bytesWritten(250, 250, 256)});
  EXPECT_EQ(job.writtenBytes(), 250);
  EXPECT_FALSE(job.transferEnd().has_value());
  send(job, {bytesWritten(6, 256, 256)});
  EXPECT_EQ(job.writtenBytes(), 256);
  EXPECT_TRUE(job.transferEnd().has_value());
}

TEST(JobTracker, KeepsTheFirstFailedCallAndTheRefusal) {
  JobTracker job;
  send(job,
       {runBegun(), stepBegun(0), systemError(kVandrelOpOpen, 2, 0, "/dev/a"),
        systemError(kVandrelOpDrain, 5, 0), stepEnded(0, kStatusNoPort)});
  ASSERT_TRUE(job.hostError().has_value());
  EXPECT_EQ(job.hostError()->operation, kVandrelOpOpen);
  EXPECT_EQ(job.hostError()->error, 2);
  EXPECT_EQ(job.failedStep(), kStateOpenPort);

  // A file the registration refused, and a refusal by the survey: the
  // survey's comes before the port, so no step failed.
  JobTracker refused;
  send(refused, {runBegun(), imageRefused(kVandrelImageUnusable, "gone.txt")});
  EXPECT_EQ(refused.refusedImage(), "gone.txt");
  JobTracker surveyed;
  send(surveyed,
       {runBegun(), imageChosen("fw.txt"), stepBegun(0),
        imageRefused(kVandrelImageLineTooLong, "fw.txt", 0, 3, 254, 300),
        stepEnded(0, kStatusBadLength)});
  EXPECT_TRUE(surveyed.refusedImage().empty());
  ASSERT_TRUE(surveyed.imageRefusal().has_value());
  EXPECT_EQ(surveyed.imageRefusal()->line, 3);
  EXPECT_EQ(surveyed.failedStep(), -1);
}

// What the final line promises about the MCU's flash, by the step that
// failed: untouched before the erase, empty after it until the image is
// whole.
TEST(FlashState, FollowsTheStepThatFailed) {
  struct Row {
    int status;
    int step;
    const char *state;
    bool eraseSent = true;
  };
  const Row rows[] = {
      {kStatusTimeout, kStateMassErase,
       "the MCU's flash was not touched: the erase command was never sent",
       false},
      {kStatusNoImage, -1, "the MCU's flash was not touched"},
      {kStatusNoPort, kStateOpenPort, "the MCU's flash was not touched"},
      {kStatusTimeout, kStateEnterBsl, "the MCU's flash was not touched"},
      {kStatusTimeout, kStateMassErase,
       "the MCU's flash may be erased: flash it again"},
      {kStatusUnexpected, kStateUnlock,
       "the MCU's flash is now erased and holds no application until it is "
       "flashed again"},
      {kStatusDeviceError, kStateSendApplication,
       "the MCU's flash is now erased and holds no application until it is "
       "flashed again"},
      {kStatusTimeout, kStateCalibrateDco,
       "the image was written whole, but the new firmware did not confirm "
       "it"},
      {kStatusRetry, kStateCalibrateDco,
       "the image was written in every run, but the new firmware never "
       "confirmed it"},
      {kStatusDeviceError, kStateDone, "the MCU holds the new firmware"},
  };
  for (const Row &row : rows) {
    EXPECT_EQ(flashState(row.status, row.step, row.eraseSent), row.state)
        << row.status << " at " << row.step;
  }
}

TEST(FinalLine, SaysWhatWasFlashedOrWhyNothingWas) {
  const CallFacts facts{true, "/dev/ttyX", "/reg", "", ""};
  JobTracker flashed;
  for (int run = 0; run < 2; ++run) {
    send(flashed,
         {runBegun(), imageChosen("fw.txt"), stepBegun(0),
          portOpened("/dev/ttyX"), stepEnded(0, 0),
          stepBegun(kStateSendApplication), bytesWritten(0, 0, 256),
          bytesWritten(256, 256, 256), stepEnded(kStateSendApplication, 0)});
  }
  send(flashed, {stepBegun(kStateDone), stepEnded(kStateDone, kStatusDone)});
  EXPECT_EQ(finalLine(kStatusSuccess, flashed, facts),
            "vandrel: the MCU was flashed with fw.txt (256 bytes) through "
            "/dev/ttyX in 2 runs");

  // No MCU, on a host where nothing names the board: nothing to do. With
  // --image given, the board was meant: an error (exit 3), with the hint.
  JobTracker noMcu;
  send(noMcu, {runBegun(), skipped(kVandrelSkipNoMcu)});
  CallFacts platformImage = facts;
  platformImage.imageGiven = false;
  EXPECT_EQ(finalLine(kStatusSuccess, noMcu, platformImage),
            "vandrel: nothing flashed: this host has no MCU (\"Vandrel not "
            "supported on this platform\")");
  EXPECT_FALSE(deviceWithoutMcu(kStatusSuccess, noMcu, platformImage));
  EXPECT_TRUE(deviceWithoutMcu(kStatusSuccess, noMcu, facts));
  EXPECT_EQ(
      finalLine(kStatusSuccess, noMcu, facts)
          .rfind("vandrel: nothing flashed: the registry at /reg has no MCU "
                 "node",
                 0),
      0u);
  JobTracker skippedRun;
  send(skippedRun, {runBegun(), skipped(kVandrelSkipBootArg)});
  EXPECT_EQ(finalLine(kStatusSuccess, skippedRun, facts),
            "vandrel: nothing flashed: the boot argument skip_mcu_reflash "
            "switches re-flashing off");
}

TEST(InterruptedLine, NamesTheStepThePortAndTheFlash) {
  JobTracker job;
  send(job, {runBegun(), stepBegun(0), portOpened("/dev/ttyX"), stepEnded(0, 0),
             stepBegun(kStateUnlock)});
  EXPECT_EQ(
      interruptedLine(SIGINT, job, true),
      "vandrel: interrupted (SIGINT) while unlocking the loader: the port "
      "was closed and its settings restored; the MCU's flash is now "
      "erased and holds no application until it is flashed again");
  // A stop in the erase step before its frame went out left the flash
  // alone; one after it may have erased it.
  JobTracker entered;
  send(entered,
       {runBegun(), stepBegun(0), portOpened("/dev/ttyX"), stepEnded(0, 0),
        stepBegun(kStateEnterBsl), stepEnded(kStateEnterBsl, 0)});
  const std::string untouched =
      "; the MCU's flash was not touched: the erase command was never sent";
  EXPECT_TRUE(interruptedLine(SIGINT, entered, true).ends_with(untouched))
      << interruptedLine(SIGINT, entered, true);
  send(entered, {stepBegun(kStateMassErase)});
  EXPECT_TRUE(interruptedLine(SIGINT, entered, true).ends_with(untouched))
      << interruptedLine(SIGINT, entered, true);
  send(entered, {frameSent(0x18, kStateMassErase)});
  EXPECT_TRUE(interruptedLine(SIGINT, entered, true)
                  .ends_with("; the MCU's flash may be erased: flash it again"))
      << interruptedLine(SIGINT, entered, true);

  JobTracker early;
  send(early, {runBegun(), stepBegun(0)});
  EXPECT_EQ(interruptedLine(SIGTERM, early, false),
            "vandrel: interrupted (SIGTERM) while opening the serial port: the "
            "port was not open; the MCU's flash was not touched");
  // A stop after the entry, with the loader left: the line says so, and
  // names SIGHUP by its name.
  EXPECT_EQ(
      interruptedLine(SIGHUP, job, true, true),
      "vandrel: interrupted (SIGHUP) while unlocking the loader: the port "
      "was closed and its settings restored; the MCU was reset out of "
      "its loader; the MCU's flash is now erased and holds no "
      "application until it is flashed again");
}

}  // namespace
