// The job tracker: the step from gState, runs, bytes written, and what the
// final line says the MCU was left with.
#include <Vandrel.h>

#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "core/job_tracker.h"
#include "core/outcome.h"

namespace {

using namespace vandrel::cli;

TEST(JobTracker, TheStepComesFromGStateNotFromTheMessage) {
  JobTracker job;
  const auto now = Clock::now();
  // A message that reads like another step's opening line changes nothing.
  job.onMessage("Mass Erasing...", kStateCheckChipId, now);
  EXPECT_EQ(job.state(), kStateCheckChipId);
  EXPECT_EQ(job.stepDescription(), "checking the chip id");
  // The progress report after a step comes with gState at the next one.
  job.onProgress(6, kStateCheckBslVersion, now);
  EXPECT_EQ(job.stepDescription(), "checking the loader version");
}

TEST(JobTracker, ARunStartsWhenGStateFallsBackToTheFirstState) {
  JobTracker job;
  const auto now = Clock::now();
  job.onMessage("checking firmware version of mcu...", kStateOpenPort, now);
  job.onMessage("using /dev/ttyX\n", kStateOpenPort, now);
  job.onMessage("Total bytes to write: 300\n", kStateSendApplication, now);
  job.onMessage(
      "Assertion Failed at bslMachineTaskStep():1 \"status == "
      "kStatusSuccess\"\n",
      kStateCalibrateDco, now);
  job.onMessage("Port closed.\n", kStateDone, now);
  EXPECT_EQ(job.runs(), 1);
  // The next run's first messages still see the last run's gState.
  job.onMessage("checking firmware version of mcu...", kStateDone, now);
  EXPECT_EQ(job.runs(), 1);
  job.onMessage("Finding serial port...", kStateOpenPort, now);
  EXPECT_EQ(job.runs(), 2);
  EXPECT_FALSE(job.totalBytes().has_value());
  EXPECT_TRUE(job.checks().empty());
  EXPECT_EQ(job.device(), "/dev/ttyX");
}

TEST(JobTracker, CountsABlockOnceTheTransferReportsItAndARepeatOnce) {
  JobTracker job;
  const auto now = Clock::now();
  const int send = kStateSendApplication;
  job.onMessage("Total bytes to write: 256\n", send, now);
  job.onMessage("-> sendData:250 bytes at 0xFF00\n", send, now);
  EXPECT_EQ(job.writtenBytes(), 0);
  job.onMessage("-> sendData:250 bytes at 0xFF00\n", send, now);  // again
  job.onProgress(87, send, now);
  EXPECT_EQ(job.writtenBytes(), 250);
  job.onMessage("-> sendData:6 bytes at 0xFFFA\n", send, now);
  job.onProgress(90, send, now);
  EXPECT_EQ(job.writtenBytes(), 256);
  EXPECT_TRUE(job.transferEnd().has_value());
  // The step's own report after the transfer adds nothing.
  job.onProgress(90, kStateLeaveBsl, now);
  EXPECT_EQ(job.writtenBytes(), 256);
}

TEST(JobTracker, SplitsACheckIntoFunctionAndCondition) {
  const auto check = JobTracker::parseCheck(
      "Assertion Failed at WaitForAck():95 \"readResponse[0] == 0x90\"\n");
  ASSERT_TRUE(check.has_value());
  EXPECT_EQ(check->function, "WaitForAck");
  EXPECT_EQ(check->condition, "readResponse[0] == 0x90");
  EXPECT_FALSE(
      JobTracker::parseCheck("Assertion Failed at nothing").has_value());
  EXPECT_FALSE(JobTracker::parseCheck("using /dev/x\n").has_value());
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
  const auto now = Clock::now();
  const CallFacts facts{true, "/dev/ttyX", "/reg", "", ""};
  JobTracker flashed;
  flashed.onMessage("Using Application File: \"fw.txt\"\n", 0, now);
  flashed.onMessage("using /dev/ttyX\n", 0, now);
  flashed.onMessage("Total bytes to write: 256\n", kStateSendApplication, now);
  flashed.onMessage("Finding serial port...", kStateDone, now);
  flashed.onMessage("Finding serial port...", kStateOpenPort, now);
  flashed.onMessage("Total bytes to write: 256\n", kStateSendApplication, now);
  EXPECT_EQ(finalLine(kStatusSuccess, flashed, facts),
            "vandrel: the MCU was flashed with fw.txt (256 bytes) through "
            "/dev/ttyX in 2 runs");

  JobTracker noMcu;
  noMcu.onMessage("Vandrel not supported on this platform. Exiting.\n", 0, now);
  EXPECT_EQ(finalLine(kStatusSuccess, noMcu, facts),
            "vandrel: nothing flashed: this host has no MCU (\"Vandrel not "
            "supported on this platform\")");
  JobTracker skipped;
  skipped.onMessage("Vandrel: skip_mcu_reflash boot-arg found! Exiting.\n", 0,
                    now);
  EXPECT_EQ(finalLine(kStatusSuccess, skipped, facts),
            "vandrel: nothing flashed: the boot argument skip_mcu_reflash "
            "switches re-flashing off");
}

TEST(InterruptedLine, NamesTheStepThePortAndTheFlash) {
  const auto now = Clock::now();
  JobTracker job;
  job.onMessage("using /dev/ttyX\n", kStateOpenPort, now);
  job.onProgress(3, kStateUnlock, now);
  EXPECT_EQ(
      interruptedLine(SIGINT, job, true),
      "vandrel: interrupted (SIGINT) while unlocking the loader: the port "
      "was closed and its settings restored; the MCU's flash is now "
      "erased and holds no application until it is flashed again");
  // A stop at the erase step's opening line or the progress report before
  // it comes before the erase command; one after its "Success!" does not.
  JobTracker entered;
  entered.onMessage("using /dev/ttyX\n", kStateOpenPort, now);
  entered.onMessage("Entered BSL mode successfully!\n", kStateEnterBsl, now);
  entered.onProgress(2, kStateMassErase, now);
  const std::string untouched =
      "; the MCU's flash was not touched: the erase command was never sent";
  EXPECT_TRUE(interruptedLine(SIGINT, entered, true).ends_with(untouched))
      << interruptedLine(SIGINT, entered, true);
  entered.onMessage("Mass Erasing...", kStateMassErase, now);
  EXPECT_TRUE(interruptedLine(SIGINT, entered, true).ends_with(untouched))
      << interruptedLine(SIGINT, entered, true);
  entered.onMessage("Success!\n", kStateMassErase, now);
  EXPECT_TRUE(interruptedLine(SIGINT, entered, true)
                  .ends_with("; the MCU's flash may be erased: flash it again"))
      << interruptedLine(SIGINT, entered, true);

  JobTracker early;
  early.onMessage("Finding serial port...", kStateOpenPort, now);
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
