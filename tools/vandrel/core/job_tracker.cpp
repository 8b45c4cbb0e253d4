#include "core/job_tracker.h"

#include <Vandrel.h>

#include <cstdio>
#include <string>

#include "core/statuses.h"

namespace vandrel::cli {
namespace {

// The check that the job logs when a step's operation fails, and the
// function of the checks logged before the job starts (no usable image).
constexpr std::string_view kStepFunction = "bslMachineTaskStep";
constexpr std::string_view kStepCondition = "status == kStatusSuccess";
constexpr std::string_view kEntryFunction = "Vandrel_internal";

// Checks logged before the job touches anything: the entry's, the image
// path's, and the job's survey of the whole image before it opens the port.
struct CheckPattern {
  std::string_view function;
  std::string_view condition;  // a part of it; empty: any
};
constexpr CheckPattern kBeforeJob[] = {
    {kEntryFunction, ""},
    {"registerFilename", ""},
    {kStepFunction, "imageStatus"},
    {kStepFunction, "imageEnd"},
    {kStepFunction, "sectionsOverlap"},
    {kStepFunction, "imageBytes"},
};

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::string_view withoutLineEnd(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// The text between a prefix and a suffix, when the message has both.
std::optional<std::string> between(std::string_view message,
                                   std::string_view prefix,
                                   std::string_view suffix) {
  message = withoutLineEnd(message);
  if (!startsWith(message, prefix) ||
      message.size() < prefix.size() + suffix.size() ||
      message.substr(message.size() - suffix.size()) != suffix) {
    return std::nullopt;
  }
  message.remove_prefix(prefix.size());
  message.remove_suffix(suffix.size());
  return std::string(message);
}

}  // namespace

bool JobTracker::isSendDataMessage(std::string_view message) {
  return startsWith(message, "-> sendData:");
}

bool JobTracker::isErrorMessage(std::string_view message) {
  for (std::string_view prefix :
       {"Assertion Failed at ", "Error ", "### ", "Can't open file ",
        "expected version ", "got unrecognized trash", "DCO calibration - ",
        "no entry "}) {
    if (startsWith(message, prefix)) return true;
  }
  return false;
}

std::optional<LoggedCheck> JobTracker::parseCheck(std::string_view message) {
  constexpr std::string_view kPrefix = "Assertion Failed at ";
  if (!startsWith(message, kPrefix)) return std::nullopt;
  message = withoutLineEnd(message.substr(kPrefix.size()));
  const size_t call = message.find("():");
  if (call == std::string_view::npos) return std::nullopt;
  LoggedCheck check;
  check.function = std::string(message.substr(0, call));
  std::string_view rest = message.substr(call + 3);
  const size_t quote = rest.find('"');
  if (quote != std::string_view::npos && rest.size() >= quote + 2 &&
      rest.back() == '"') {
    check.condition =
        std::string(rest.substr(quote + 1, rest.size() - quote - 2));
  }
  return check;
}

void JobTracker::startRun() {
  // A new run: what the previous one counted no longer holds.
  ++runs_;
  percent_ = 0;
  totalBytes_.reset();
  writtenBytes_ = 0;
  pendingBlock_ = 0;
  transferStart_.reset();
  transferEnd_.reset();
  completed_ = false;
  checks_.clear();
  hostError_.clear();
}

void JobTracker::noteState(int state) {
  if (state_ < 0 || (state == kStateOpenPort && state_ > kStateOpenPort)) {
    startRun();
  }
  if (state != state_) messagesInState_ = 0;
  state_ = state;
}

void JobTracker::onMessage(std::string_view message, int state,
                           Clock::time_point now) {
  (void)now;
  noteState(state);
  ++messagesInState_;
  if (isSendDataMessage(message)) {
    int count = 0;
    unsigned address = 0;
    if (std::sscanf(std::string(message).c_str(),
                    "-> sendData:%d bytes at 0x%X", &count, &address) == 2 &&
        count > 0) {
      // A repeated attempt replaces the block that was not confirmed.
      pendingBlock_ = count;
    }
    return;
  }
  if (std::optional<LoggedCheck> check = parseCheck(message)) {
    check->state = state;
    checks_.push_back(std::move(*check));
    return;
  }
  // The library's line for a port another job holds names that job.
  if (startsWith(message, "Error ") || startsWith(message, "### ") ||
      (startsWith(message, "Serial port ") &&
       message.find(" is in use by another job") != std::string_view::npos)) {
    if (hostError_.empty()) hostError_ = withoutLineEnd(message);
    return;
  }
  if (auto path = between(message, "using ", "")) {
    device_ = *path;
    portOpen_ = true;
    return;
  }
  if (withoutLineEnd(message) == "Port closed.") {
    portOpen_ = false;
    completed_ = percent_ == 100;
    return;
  }
  if (auto path = between(message, "Using Application File: \"", "\"")) {
    image_ = !renderedImage_.empty() && *path == renderedImage_ ? givenImage_
                                                                : *path;
    refusedImage_.clear();
    return;
  }
  if (auto path = between(message, "Can't open file \"", "\" - Exiting.")) {
    refusedImage_ = !renderedImage_.empty() && *path == renderedImage_
                        ? givenImage_
                        : *path;
    return;
  }
  if (startsWith(message, "Total bytes to write: ")) {
    long total = 0;
    if (std::sscanf(std::string(message).c_str(), "Total bytes to write: %ld",
                    &total) == 1) {
      totalBytes_ = total;
      transferStart_ = now;
    }
    return;
  }
  if (startsWith(message, "expected version 0x")) {
    unsigned expected = 0;
    unsigned found = 0;
    if (std::sscanf(std::string(message).c_str(),
                    "expected version 0x%X, but chip is version 0x%X",
                    &expected, &found) == 2) {
      versionMismatch_ = std::make_pair(expected, found);
    }
    return;
  }
  if (startsWith(message, "Vandrel not supported on this platform")) {
    noMcu_ = true;
    return;
  }
  if (startsWith(message, "Vandrel: skip_mcu_reflash boot-arg found")) {
    skipSwitch_ = true;
  }
}

void JobTracker::onProgress(int percent, int state, Clock::time_point now) {
  noteState(state);
  percent_ = percent;
  // The transfer reports progress only after a block was acknowledged, from
  // inside its own step.
  if (pendingBlock_ > 0 && state == kStateSendApplication) {
    writtenBytes_ += pendingBlock_;
    pendingBlock_ = 0;
    if (totalBytes_ && writtenBytes_ >= *totalBytes_) transferEnd_ = now;
  }
}

int JobTracker::failedStep() const {
  for (auto check = checks_.rbegin(); check != checks_.rend(); ++check) {
    if (check->function == kStepFunction &&
        check->condition == kStepCondition) {
      return check->state;
    }
  }
  for (const LoggedCheck &check : checks_) {
    for (const CheckPattern &pattern : kBeforeJob) {
      if (check.function == pattern.function &&
          check.condition.find(pattern.condition) != std::string::npos) {
        return -1;
      }
    }
  }
  return state_;
}

std::string JobTracker::stepDescription() const {
  const StepRow *row = findStep(state_);
  return row != nullptr ? std::string(row->description) : std::string();
}

}  // namespace vandrel::cli
