// SPDX-License-Identifier: MIT
// Follows a flashing job through the library's events and progress reports.
//
// Everything the client says about a job comes from here, and here from the
// events alone: the step from each step's begun and ended events, the run
// from the run's event, the device, the image and its refusal, the bytes
// written, the failed checks with their reasons, the failed system call, a
// wrong chip id or version, the erase frame sent. No log line is read.
#pragma once

#include <Vandrel.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vandrel::cli {

using Clock = std::chrono::steady_clock;

// One failed check: as the log line names it, with its reason, the step
// it failed in (-1 outside the job) and the loader command in flight.
struct LoggedCheck {
  std::string function;
  std::string condition;
  int reason = kVandrelCheckOther;
  int state = -1;
  int command = -1;
};

// The first failed system call of the port or of the line transport.
struct HostError {
  int operation = kVandrelOpOther;
  int error = 0;        // errno, 0 when the host gave none
  int line = -1;        // the control line, -1 for none
  long long value = 0;  // the level asked for the control line
  std::string device;   // the device, when known
  std::string holder;   // for a port in use: the job that holds it
};

// Why the library refused the image.
struct ImageRefusal {
  int reason = 0;
  std::string path;
  int line = 0;
  long long limit = 0;
  long long value = 0;
  std::string detail;  // what stood on the line, when the library says
};

class JobTracker {
 public:
  void onEvent(const VandrelEvent &event, Clock::time_point now);
  void onProgress(int percent, Clock::time_point now);

  // The step running or about to run: the one begun last, or after it ended
  // well the next; -1 before the first step.
  int state() const { return state_; }
  // What that step does, in words, e.g. "unlocking, identifying and erasing the
  // MCU"; empty before the first step.
  std::string stepDescription() const;
  // The step whose end reported the run's failure; -1 when the run failed
  // before the job touched anything (no image, or one refused before the
  // port opened); else the step running.
  int failedStep() const;

  // The library's own percent: 8 to 90 for the transfer, 90 and beyond for
  // leaving the loader and the calibration. It stands still while the job
  // reads the flash back.
  int percent() const { return percent_; }
  // The percent of the whole run as the user sees it: with a read-back
  // (countVerify), the bytes read back weigh as much as the bytes written,
  // so the bar moves on through the verify instead of waiting at 90.
  int overallPercent(bool countVerify) const;
  // Seconds the run still needs, from the rates seen: the bytes left to
  // write and, with countVerify, to read back; NaN before the transfer.
  double secondsLeft(bool countVerify, Clock::time_point now) const;
  // The phase in words: the step's description, or the read-back's.
  std::string phase() const;
  // The same in one word ("writing", "verifying").
  std::string phaseWord() const;
  // True while the read-back inside the job runs.
  bool verifying() const { return verifyStart_.has_value() && !verifyEnd_; }
  // Runs of the job that started.
  int runs() const { return runs_; }
  // True from the port's open to the end of the job.
  bool portOpen() const { return portOpen_; }
  const std::string &device() const { return device_; }
  const std::string &image() const { return image_; }
  // The image file that the run refused before the job, if it did.
  const std::string &refusedImage() const { return refusedImage_; }
  const std::optional<ImageRefusal> &imageRefusal() const { return refusal_; }

  std::optional<long> totalBytes() const { return totalBytes_; }
  long writtenBytes() const { return writtenBytes_; }
  std::optional<Clock::time_point> transferStart() const {
    return transferStart_;
  }
  // When the last block of the image was confirmed.
  std::optional<Clock::time_point> transferEnd() const { return transferEnd_; }

  bool noMcu() const { return noMcu_; }
  bool skipSwitch() const { return skipSwitch_; }
  bool completed() const { return completed_; }  // the final step ended
  // Expected and read: the loader version, the chip id.
  std::optional<std::pair<unsigned, unsigned>> versionMismatch() const {
    return versionMismatch_;
  }
  std::optional<std::pair<unsigned, unsigned>> chipIdMismatch() const {
    return chipIdMismatch_;
  }
  // The erase command's frame went out in this run.
  bool eraseSent() const { return eraseSent_; }
  // What became of information segment A (VandrelSegmentAOutcome).
  std::optional<int> segmentA() const { return segmentA_; }
  // The checks that failed in the current run, in order.
  const std::vector<LoggedCheck> &checks() const { return checks_; }
  bool hasCheck(int reason) const;
  const std::optional<HostError> &hostError() const { return hostError_; }
  // The verification after the write: begun, and how it ended.
  bool verifyBegun() const { return verifyStart_.has_value(); }
  std::optional<int> verifyStatus() const { return verifyStatus_; }
  // Its seconds, from its start to its end (or now).
  double verifySeconds(Clock::time_point now) const;
  // Bytes read back so far and in all, during a verification.
  long readBytes() const { return readBytes_; }
  long readTotal() const { return readTotal_; }

 private:
  void startRun();
  // The path as the user knows it.

  int state_ = -1;
  bool stepBegun_ = false;
  std::optional<int> failedStep_;
  int percent_ = 0;
  int runs_ = 0;
  bool portOpen_ = false;
  bool portOpened_ = false;
  std::string device_;
  std::string image_;
  std::string refusedImage_;
  std::optional<ImageRefusal> refusal_;
  std::optional<long> totalBytes_;
  long writtenBytes_ = 0;
  std::optional<Clock::time_point> transferStart_;
  std::optional<Clock::time_point> transferEnd_;
  bool noMcu_ = false;
  bool skipSwitch_ = false;
  bool completed_ = false;
  bool eraseSent_ = false;
  std::optional<int> segmentA_;
  std::optional<std::pair<unsigned, unsigned>> versionMismatch_;
  std::optional<std::pair<unsigned, unsigned>> chipIdMismatch_;
  std::vector<LoggedCheck> checks_;
  std::optional<HostError> hostError_;
  long readBytes_ = 0;
  long readTotal_ = 0;
  std::optional<Clock::time_point> verifyStart_;
  std::optional<Clock::time_point> verifyEnd_;
  std::optional<int> verifyStatus_;
};

}  // namespace vandrel::cli
