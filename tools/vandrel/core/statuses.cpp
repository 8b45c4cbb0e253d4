// SPDX-License-Identifier: MIT
#include "core/statuses.h"

#include <Vandrel.h>

#include <array>
#include <csignal>

namespace vandrel::cli {
namespace {

constexpr std::array<StatusRow, 17> kStatuses{{
    {kStatusSuccess, "kStatusSuccess", kExitSuccess,
     "flashed, or nothing to do (no MCU, skip_mcu_reflash)"},
    {kStatusTimeout, "kStatusTimeout", 11,
     "library status 1 kStatusTimeout: no answer in time"},
    {kStatusIoError, "kStatusIoError", 12,
     "library status 2 kStatusIoError: flushing or reading the port failed"},
    {kStatusUnexpected, "kStatusUnexpected", 13,
     "library status 3 kStatusUnexpected: a wrong answer, count or argument"},
    {kStatusFileError, "kStatusFileError", 14,
     "library status 4 kStatusFileError: the image cannot be opened"},
    {kStatusBadLength, "kStatusBadLength", 15,
     "library status 5 kStatusBadLength: a length limit or a failed read"},
    {kStatusBadChecksum, "kStatusBadChecksum", 16,
     "library status 6 kStatusBadChecksum: a frame's checksum is wrong"},
    {kStatusWrongDevice, "kStatusWrongDevice", 17,
     "library status 7 kStatusWrongDevice: not the expected MCU"},
    {kStatusDeviceError, "kStatusDeviceError", 18,
     "library status 8 kStatusDeviceError: a line, write, block or close "
     "failed"},
    {kStatusNoImage, "kStatusNoImage", 19,
     "library status 9 kStatusNoImage: no usable firmware image"},
    {kStatusRetry, "kStatusRetry", 21,
     "library status 11 kStatusRetry: the new firmware's answer was wrong in "
     "every run"},
    {kStatusNoPort, "kStatusNoPort", 24,
     "library status 14 kStatusNoPort: the serial port cannot be opened"},
    {kStatusErasedByPassword, "kStatusErasedByPassword", 26,
     "library status 16 kStatusErasedByPassword: the loader refused the "
     "password and erased its flash"},
    {kStatusCalibrationLost, "kStatusCalibrationLost", 27,
     "library status 17 kStatusCalibrationLost: the MCU's factory "
     "calibration (information segment A) was erased"},
    {kStatusDone, "kStatusDone", 29,
     "library status 254 kStatusDone (never returned by a sound library)"},
    {kStatusFatal, "kStatusFatal", 30,
     "library status 255 kStatusFatal: a failure with no more specific code"},
    {-1, "line speed could not be set", 31,
     "library status -1: the line speed could not be set"},
}};

constexpr std::array<StepRow, 11> kSteps{{
    {kStateOpenPort, "kStateOpenPort", "opening the serial port", "opening"},
    {kStateEnterBsl, "kStateEnterBsl", "starting the MCU's loader", "starting"},
    {kStateMassErase, "kStateMassErase",
     "unlocking, identifying and erasing the MCU", "erasing"},
    {kStateUnlock, "kStateUnlock", "unlocking the loader", "unlocking"},
    {kStateChangeBaudRate, "kStateChangeBaudRate",
     "raising the line speed to 38400 baud", "speeding up"},
    {kStateCheckChipId, "kStateCheckChipId", "checking the chip id",
     "checking"},
    {kStateCheckBslVersion, "kStateCheckBslVersion",
     "checking the loader version", "checking"},
    {kStateSendApplication, "kStateSendApplication", "writing the image",
     "writing"},
    {kStateLeaveBsl, "kStateLeaveBsl", "leaving the loader", "leaving"},
    {kStateCalibrateDco, "kStateCalibrateDco",
     "waiting for the new firmware's calibration answer", "calibrating"},
    {kStateDone, "kStateDone", "closing the serial port", "closing"},
}};

constexpr bool stepsFollowStateOrder() {
  for (size_t i = 0; i < kSteps.size(); ++i) {
    if (kSteps[i].state != static_cast<int>(i)) return false;
  }
  return true;
}
static_assert(stepsFollowStateOrder(), "row i must describe state i");

}  // namespace

std::span<const StatusRow> statusTable() { return kStatuses; }

const StatusRow *findStatus(int status) {
  for (const StatusRow &row : kStatuses) {
    if (row.status == status) return &row;
  }
  return nullptr;
}

int exitCodeForStatus(int status) {
  const StatusRow *row = findStatus(status);
  return row != nullptr ? row->exitCode : kExitUnknownStatus;
}

std::string_view statusName(int status) {
  const StatusRow *row = findStatus(status);
  return row != nullptr ? row->name : "unknown status";
}

std::span<const StepRow> stepTable() { return kSteps; }

const StepRow *findStep(int state) {
  if (state < 0 || state >= static_cast<int>(kSteps.size())) return nullptr;
  return &kSteps[static_cast<size_t>(state)];
}

std::string_view stopSignalName(int signal) {
  switch (signal) {
    case SIGHUP:
      return "SIGHUP";
    case SIGTERM:
      return "SIGTERM";
    default:
      return "SIGINT";
  }
}

}  // namespace vandrel::cli
