#include "job_tracker.h"

#include <Vandrel.h>

#include <array>
#include <cstdio>
#include <string>

namespace vandrel::cli {
namespace {

struct StateInfo {
  int state;
  std::string_view openingLine;
  std::string_view description;
};

// The opening line that each state of the library's job logs first; the
// tracker knows which step runs (and which one failed) from these alone.
constexpr std::array<StateInfo, 10> kStates{{
    {kStateOpenPort, "Finding serial port...", "opening the serial port"},
    {kStateEnterBsl, "Entering BSL mode...", "starting the MCU's loader"},
    {kStateMassErase, "Mass Erasing...", "mass-erasing the MCU"},
    {kStateUnlock, "Unlocking...", "unlocking the loader"},
    {kStateChangeBaudRate, "Changing baud rate TO 38400...",
     "raising the line speed to 38400 baud"},
    {kStateCheckChipId, "Checking Chip ID...", "checking the chip id"},
    {kStateCheckBslVersion, "Checking BSL Version...",
     "checking the loader version"},
    {kStateSendApplication, "Sending Application...", "writing the image"},
    {kStateLeaveBsl, "Leaving BSL mode...", "leaving the loader"},
    {kStateCalibrateDco, "Calibrating DCO...",
     "waiting for the new firmware's calibration answer"},
}};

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

void JobTracker::onMessage(std::string_view message, Clock::time_point now) {
  for (const StateInfo &info : kStates) {
    if (startsWith(message, info.openingLine)) {
      state_ = info.state;
      firstCheck_.clear();
      checks_.clear();
      hostError_.clear();
      if (info.state == kStateOpenPort) {
        // A new run: what the previous one counted no longer holds.
        ++runs_;
        percent_ = 0;
        totalBytes_.reset();
        writtenBytes_ = 0;
        pendingBlock_ = 0;
        transferStart_.reset();
        transferEnd_.reset();
        completed_ = false;
      }
      return;
    }
  }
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
  if (startsWith(message, "Assertion Failed at ")) {
    lastCheck_ = withoutLineEnd(message);
    if (firstCheck_.empty()) firstCheck_ = lastCheck_;
    checks_.push_back(lastCheck_);
    return;
  }
  if (startsWith(message, "Error ") || startsWith(message, "### ")) {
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
    image_ = *path;
    refusedImage_.clear();
    return;
  }
  if (auto path = between(message, "Can't open file \"", "\" - Exiting.")) {
    refusedImage_ = *path;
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

void JobTracker::onProgress(int percent, Clock::time_point now) {
  percent_ = percent;
  // The transfer reports progress only after a block was acknowledged.
  if (pendingBlock_ > 0 && state_ == kStateSendApplication) {
    writtenBytes_ += pendingBlock_;
    pendingBlock_ = 0;
    if (totalBytes_ && writtenBytes_ >= *totalBytes_) transferEnd_ = now;
  }
}

bool JobTracker::sawCheck(std::string_view text) const {
  for (const std::string &check : checks_) {
    if (check.find(text) != std::string::npos) return true;
  }
  return false;
}

std::string JobTracker::stepDescription() const {
  for (const StateInfo &info : kStates) {
    if (info.state == state_) return std::string(info.description);
  }
  return {};
}

std::string JobTracker::stepOpeningLine() const {
  for (const StateInfo &info : kStates) {
    if (info.state == state_) {
      return std::string(withoutLineEnd(info.openingLine));
    }
  }
  return {};
}

}  // namespace vandrel::cli
