// SPDX-License-Identifier: MIT
#include "core/job_tracker.h"

#include <algorithm>
#include <cmath>

#include "core/statuses.h"

namespace vandrel::cli {
namespace {

constexpr int kMassEraseCommand = 0x18;
constexpr int kEraseSegmentCommand = 0x16;

std::string textOf(const char *text) { return text != nullptr ? text : ""; }

}  // namespace

void JobTracker::startRun() {
  // A new run: what the previous one counted no longer holds.
  ++runs_;
  state_ = -1;
  stepBegun_ = false;
  failedStep_.reset();
  percent_ = 0;
  portOpened_ = false;
  refusal_.reset();
  totalBytes_.reset();
  writtenBytes_ = 0;
  transferStart_.reset();
  transferEnd_.reset();
  completed_ = false;
  eraseSent_ = false;
  segmentA_.reset();
  checks_.clear();
  hostError_.reset();
}

void JobTracker::onEvent(const VandrelEvent &event, Clock::time_point now) {
  switch (event.kind) {
    case kVandrelEventRunBegun:
      startRun();
      break;
    case kVandrelEventSkipped:
      noMcu_ = event.reason == kVandrelSkipNoMcu;
      skipSwitch_ = event.reason == kVandrelSkipBootArg;
      break;
    case kVandrelEventImageChosen:
      image_ = textOf(event.text);
      refusedImage_.clear();
      break;
    case kVandrelEventImageRefused:
      refusal_ =
          ImageRefusal{event.reason, textOf(event.text), event.line,
                       event.limit,  event.value,        textOf(event.detail)};
      // Refused by the registration, before any step: the file itself.
      if (event.state < 0 && event.reason == kVandrelImageUnusable) {
        refusedImage_ = textOf(event.text);
      }
      break;
    case kVandrelEventStepBegun:
      state_ = event.state;
      stepBegun_ = true;
      break;
    case kVandrelEventStepEnded:
      if (event.status == kStatusSuccess) {
        state_ = event.state + 1;
      } else {
        // The job ended: with a failure, or after its final step.
        failedStep_ = event.state;
        portOpen_ = false;
        completed_ = event.status == kStatusDone;
      }
      break;
    case kVandrelEventPortOpened:
      device_ = textOf(event.text);
      portOpen_ = true;
      portOpened_ = true;
      break;
    case kVandrelEventCheckFailed:
      checks_.push_back({textOf(event.function), textOf(event.text),
                         event.reason, event.state, event.command});
      break;
    case kVandrelEventSystemError:
      // A hang-up explains whatever failed before it was seen.
      if (!hostError_ || event.reason == kVandrelOpHangUp) {
        hostError_ =
            HostError{event.reason, event.error,        event.line,
                      event.value,  textOf(event.text), textOf(event.detail)};
      }
      break;
    case kVandrelEventBytesWritten:
      if (event.count == 0) {
        totalBytes_ = event.total;
        transferStart_ = now;
      }
      writtenBytes_ = event.done;
      if (event.count != 0 && event.done >= event.total) transferEnd_ = now;
      break;
    case kVandrelEventWrongDevice:
      (event.reason == 1 ? versionMismatch_ : chipIdMismatch_) =
          std::make_pair(static_cast<unsigned>(event.limit),
                         static_cast<unsigned>(event.value));
      break;
    case kVandrelEventBytesRead:
      readBytes_ = event.done;
      readTotal_ = event.total;
      break;
    case kVandrelEventVerifyBegun:
      verifyStart_ = now;
      verifyEnd_.reset();
      verifyStatus_.reset();
      readBytes_ = 0;
      readTotal_ = event.total;
      break;
    case kVandrelEventVerifyEnded:
      verifyEnd_ = now;
      verifyStatus_ = event.status;
      break;
    case kVandrelEventFrameSent:
      if (event.command == kMassEraseCommand ||
          event.command == kEraseSegmentCommand) {
        eraseSent_ = true;
      }
      break;
    case kVandrelEventPasswordTried:
      // A 2.0x loader erases on a wrong password.
      if (event.status != kStatusSuccess) eraseSent_ = true;
      break;
    case kVandrelEventSegmentA:
      segmentA_ = event.reason;
      break;
    default:
      break;
  }
}

void JobTracker::onProgress(int percent, Clock::time_point now) {
  (void)now;
  percent_ = percent;
}

double JobTracker::verifySeconds(Clock::time_point now) const {
  if (!verifyStart_) return 0;
  return std::chrono::duration<double>(verifyEnd_.value_or(now) - *verifyStart_)
      .count();
}

bool JobTracker::hasCheck(int reason) const {
  for (const LoggedCheck &check : checks_) {
    if (check.reason == reason) return true;
  }
  return false;
}

int JobTracker::failedStep() const {
  // An image refused at the job's first step, before the port opened, is
  // refused before the job touched anything.
  if (!stepBegun_ || (refusal_ && !portOpened_)) return -1;
  return failedStep_.value_or(state_);
}

namespace {

// The library's percents: the transfer ends at 90, and a read-back of the
// same bytes takes about as long as their transfer (each block crosses the
// line once, at the same speed).
constexpr int kTransferFirst = 8;
constexpr int kTransferEnd = 90;
constexpr int kVerifyUnits = kTransferEnd - kTransferFirst;

}  // namespace

int JobTracker::overallPercent(bool countVerify) const {
  const int library = std::clamp(percent_, 0, 100);
  if (!countVerify) return library;
  if (verifyEnd_ || library > kTransferEnd) {
    // After the read-back: leaving the loader and the calibration.
    return verifyEnd_ ? std::max(library, kTransferEnd) : library;
  }
  int units = std::min(library, kTransferEnd);
  if (verifyStart_ && readTotal_ > 0) {
    units = kTransferEnd +
            static_cast<int>(static_cast<long long>(kVerifyUnits) *
                             std::min(readBytes_, readTotal_) / readTotal_);
  }
  return units * kTransferEnd / (kTransferEnd + kVerifyUnits);
}

double JobTracker::secondsLeft(bool countVerify, Clock::time_point now) const {
  if (!totalBytes_ || !transferStart_) return NAN;
  const auto secondsOf = [](Clock::duration d) {
    return std::chrono::duration<double>(d).count();
  };
  const long total = *totalBytes_;
  const double writeTime =
      secondsOf(transferEnd_.value_or(now) - *transferStart_);
  if (writtenBytes_ <= 0 || writeTime <= 0) return NAN;
  const double writeRate = static_cast<double>(writtenBytes_) / writeTime;
  double left =
      static_cast<double>(std::max(0L, total - writtenBytes_)) / writeRate;
  if (countVerify && !verifyEnd_) {
    const long toRead = verifyStart_ && readTotal_ > 0 ? readTotal_ : total;
    double readRate = writeRate;
    if (verifyStart_ && readBytes_ > 0) {
      const double readTime = secondsOf(now - *verifyStart_);
      if (readTime > 0) readRate = static_cast<double>(readBytes_) / readTime;
    }
    left += static_cast<double>(std::max(0L, toRead - readBytes_)) / readRate;
  }
  return left;
}

std::string JobTracker::phase() const {
  if (verifying()) return "verifying by read-back";
  return stepDescription();
}

std::string JobTracker::phaseWord() const {
  if (verifying()) return "verifying";
  const StepRow *row = findStep(state_);
  return row != nullptr ? std::string(row->word) : std::string();
}

std::string JobTracker::stepDescription() const {
  const StepRow *row = findStep(state_);
  return row != nullptr ? std::string(row->description) : std::string();
}

}  // namespace vandrel::cli
