// SPDX-License-Identifier: MIT
#include "core/outcome.h"

#include <Vandrel.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/image_path.h"
#include "core/statuses.h"
#include "vandrel_config.h"

namespace vandrel::cli {
namespace {

constexpr int kAnyStatus = -1000;
constexpr int kFirst = -1;  // before the job (no image)
constexpr int kLast = kStateDone;
constexpr int kNone = -1;

// What else a row may ask for, beyond status, step, reasons and operation.
enum class Fact {
  kNone,
  kVersionMismatch,   // the loader's version differs
  kRefusedImage,      // the registration refused a file
  kWriteFailedFirst,  // a write to the port failed earlier in the run
  kCopyNotUsed,       // a kept copy of segment A was not written back
};

struct HintRow {
  int status;
  int firstStep = kFirst;  // the failed step lies in firstStep..lastStep
  int lastStep = kLast;
  // A check of the run failed with this reason; kNone: none needed.
  int check = kNone;
  // The library refused the image for this reason; kNone: none needed.
  int image = kNone;
  // The run's first failed system call was this operation.
  int operation = kNone;
  Fact fact = Fact::kNone;
  // The board's lines as --lines described them; unset: any.
  std::optional<LineKind> lines = std::nullopt;
  // With {device}, {chip}, {image}, {registry}, {expected}, {found}, {chipId},
  // {refused}, {imageOption}, {why}, {pathLength}, {devicePathLength}, and
  // the refusal's {line}, {lineHas}, {lineNo}, {detail}, {value}, {noEnd}.
  std::string_view hint = {};
  bool withHostError = false;  // the failed call goes in brackets
};

// Most specific first: the first row that fits gives the hint.
constexpr auto kHints = std::to_array<HintRow>({
    // What the port was seen to do, whatever status it ended with.
    {.status = kAnyStatus,
     .operation = kVandrelOpHangUp,
     .hint = "the serial device {device} hung up or was unplugged; plug it "
             "in again, check its cable and the board's power, and run "
             "again"},
    {.status = kAnyStatus,
     .operation = kVandrelOpParity,
     .hint = "the serial driver of {device} did not apply even parity, "
             "which the MCU's loader needs (8 data bits, even parity, 1 stop "
             "bit); use an adapter whose driver sets the character format"},
    // The rules of the image reader, whatever status they end with.
    {.status = kAnyStatus,
     .image = kVandrelImageNulByte,
     .hint = "the image {image} is malformed: line {lineNo} holds a NUL byte"},
    {.status = kAnyStatus,
     .image = kVandrelImageByteOrderMark,
     .hint = "the image {image} is malformed: line {lineNo} starts with a "
             "UTF-8 byte order mark (BOM); save the file without it"},
    {.status = kAnyStatus,
     .image = kVandrelImageMalformed,
     .hint = "the image {image} is malformed: line {lineNo}: {detail} is "
             "neither an address line (\"@\" and 1 to 4 hex digits), a data "
             "line nor the closing \"q\""},
    {.status = kAnyStatus,
     .image = kVandrelImageBadAddress,
     .hint = "the image {image} is malformed: line {lineNo}: {detail} is not "
             "an address line (\"@\" and 1 to 4 hex digits, 0000-FFFF)"},
    {.status = kAnyStatus,
     .image = kVandrelImageBadValue,
     .hint = "the image {image} is malformed: line {lineNo}: {detail} is not "
             "a hex byte value (one or two hex digits)"},
    {.status = kAnyStatus,
     .image = kVandrelImageValueOverFF,
     .hint = "the image {image} is malformed: line {lineNo}: {detail} has "
             "more than two hex digits (a byte is 00 to FF)"},
    {.status = kAnyStatus,
     .image = kVandrelImageWritesSegmentA,
     .hint = "the image {image} writes information segment A (0x10C0-0x10FF), "
             "the MCU's factory calibration; give --write-segment-a if it is "
             "meant to replace it"},
    {.status = kAnyStatus,
     .image = kVandrelImageNoEnd,
     .hint = "the image {image} is malformed: {noEnd}"},
    {.status = kAnyStatus,
     .image = kVandrelImageOutsideFlash,
     .hint =
         "the image {image} has bytes where the board's part has no "
         "flash (what lives there: {detail}); build it for this part, or name "
         "the board's part with --part"},
    {.status = kAnyStatus,
     .image = kVandrelImageUnknownPart,
     .hint = "the registry names an MCU part that the library does not know "
             "(NxDeviceTree/arm-io/mcu0/part)"},
    {.status = kAnyStatus,
     .image = kVandrelImageTooLarge,
     .hint = "the image {image} cannot be taken: the file holds more than "
             "{value} bytes, more than any image of the MCU"},
    // kStatusTimeout
    {.status = kStatusTimeout,
     .firstStep = kStateCalibrateDco,
     .lastStep = kStateCalibrateDco,
     .hint = "the new firmware never answered the calibration byte; check "
             "that the image {image} is this MCU's application and programs "
             "the reset vector"},
    {.status = kStatusTimeout,
     .lastStep = kStateMassErase,
     .hint = "the loader on {device} never answered; check the wiring "
             "(TX/RX, reset and TEST) and the MCU's power: 'vandrel check' "
             "with the same --device and --lines tries every wiring of reset "
             "and TEST"},
    {.status = kStatusTimeout,
     .hint = "the loader stopped answering on {device}; check the wiring and "
             "the line"},
    // kStatusIoError
    {.status = kStatusIoError,
     .hint = "flushing or reading {device} failed",
     .withHostError = true},
    // kStatusUnexpected
    {.status = kStatusUnexpected,
     .image = kVandrelImageDataBeforeAddress,
     .hint = "the image {image} holds data before its first \"@\" line"
             "{line}"},
    {.status = kStatusUnexpected,
     .image = kVandrelImageTooManySections,
     .hint = "the image {image} has more than 10 sections (\"@\" lines)"},
    {.status = kStatusUnexpected,
     .image = kVandrelImageBeyondAddressSpace,
     .hint = "the image {image} has bytes at 0x10000 or above, outside the "
             "MCU's 16-bit address space"},
    {.status = kStatusUnexpected,
     .image = kVandrelImageOverlap,
     .hint = "the image {image} gives some addresses twice: its sections "
             "overlap"},
    {.status = kStatusUnexpected,
     .check = kVandrelCheckPasswordRefused,
     .hint = "the loader refused the password; on loaders that erase on a "
             "wrong password, the flash may now be erased"},
    {.status = kStatusUnexpected,
     .check = kVandrelCheckRefused,
     .hint = "the loader refused a command (no acknowledgement)"},
    {.status = kStatusUnexpected,
     .check = kVandrelCheckNoSync,
     .hint = "the loader answered the synchronisation with a wrong byte; "
             "check the line speed and the wiring"},
    {.status = kStatusUnexpected,
     .hint = "an answer or a count was not what the loader protocol "
             "requires"},
    // kStatusFileError
    {.status = kStatusFileError,
     .hint = "the image file {image} cannot be opened for reading{why}"},
    // kStatusBadLength
    {.status = kStatusBadLength,
     .image = kVandrelImageTooManyValues,
     .hint = "a data line of the image {image} holds 50 or more values"
             "{lineHas}; a line holds at most 49"},
    {.status = kStatusBadLength,
     .image = kVandrelImageReadFailed,
     .hint = "the image {image} could not be read"},
    {.status = kStatusBadLength,
     .image = kVandrelImageLineTooLong,
     .hint = "the image {image} has a line of 255 or more characters"
             "{lineHas}; a line holds at most 254"},
    {.status = kStatusBadLength,
     .hint = "a read from {device} failed or a length limit was exceeded"},
    // kStatusBadChecksum
    {.status = kStatusBadChecksum,
     .hint = "a frame from the loader arrived with a wrong checksum; check "
             "the line for noise and the wiring"},
    // kStatusCalibrationLost
    {.status = kStatusCalibrationLost,
     .fact = Fact::kCopyNotUsed,
     .hint = "the MCU's factory calibration (information segment A) was "
             "erased by its loader, and the kept copy was not written back: "
             "the board's recorded password failed, so it may be another "
             "chip's; if this is the chip it was read from, flash again with "
             "--calibration-belongs; flash a new board on an adapter that "
             "flashed another before with --blank-chip"},
    {.status = kStatusCalibrationLost,
     .hint = "the MCU's factory calibration (information segment A) was "
             "erased by its loader, and no copy of it is kept to write back; "
             "next time give the image the MCU holds with --password (see "
             "docs/calibration.md)"},
    // kStatusWrongDevice
    {.status = kStatusWrongDevice,
     .fact = Fact::kVersionMismatch,
     .hint = "expected loader version {expected}, found {found}; this is not "
             "the MCU this firmware is for"},
    {.status = kStatusWrongDevice,
     .hint = "the chip id differs from the expected F237{chipId}; this is "
             "not the MCU this firmware is for"},
    // kStatusDeviceError
    {.status = kStatusDeviceError,
     .check = kVandrelCheckCloseFailed,
     .fact = Fact::kWriteFailedFirst,
     .hint = "writing to {device} failed and the port could not be closed; "
             "did the device go away?",
     .withHostError = true},
    {.status = kStatusDeviceError,
     .check = kVandrelCheckCloseFailed,
     .hint = "the serial port could not be closed",
     .withHostError = true},
    {.status = kStatusDeviceError,
     .operation = kVandrelOpControlLine,
     .hint = "a control line could not be driven; check the line service of "
             "the registry at {registry}",
     .withHostError = true},
    {.status = kStatusDeviceError,
     .check = kVandrelCheckWriteFailed,
     .hint = "writing to {device} failed",
     .withHostError = true},
    {.status = kStatusDeviceError,
     .firstStep = kStateSendApplication,
     .lastStep = kStateSendApplication,
     .hint = "the loader refused an image block three times; is the image "
             "inside the MCU's flash?"},
    {.status = kStatusDeviceError,
     .hint = "writing to {device} failed",
     .withHostError = true},
    // kStatusNoImage
    {.status = kStatusNoImage,
     .image = kVandrelImagePathTooLong,
     .hint = "the image path has {pathLength} characters; at most 199 fit"},
    {.status = kStatusNoImage,
     .image = kVandrelImageEmpty,
     .hint = "the image {image} holds no byte to write (no data line after "
             "an \"@\" line)"},
    {.status = kStatusNoImage,
     .fact = Fact::kRefusedImage,
     .hint = "no usable image: {refused} {why}{imageOption}"},
    {.status = kStatusNoImage,
     .hint = "this host's platform has no firmware image; give one with "
             "--image FILE"},
    // kStatusRetry
    {.status = kStatusRetry,
     .hint = "the new firmware answered the calibration with a byte other "
             "than 0xDB in every run; the image may not be this MCU's "
             "firmware"},
    // kStatusNoPort
    {.status = kStatusNoPort,
     .check = kVandrelCheckDevicePath,
     .hint = "the device path has {devicePathLength} characters; at most 199 "
             "fit"},
    {.status = kStatusNoPort,
     .operation = kVandrelOpInUse,
     .hint = "the serial device {device} is in use by another job; try again "
             "once that job has ended",
     .withHostError = true},
    {.status = kStatusNoPort,
     .operation = kVandrelOpFindLineService,
     .hint = "the registry at {registry} has no line service (class "
             "VandrelIOCtrl); check VANDREL_REGISTRY"},
    // The control lines' connection, by how --lines described them.
    {.status = kStatusNoPort,
     .operation = kVandrelOpUserClient,
     .lines = LineKind::kGpio,
     .hint = "{chip} is no GPIO chip that takes the two lines; give --chip "
             "a /dev/gpiochipN path or a chip label (gpiodetect lists them) "
             "and lines it has",
     .withHostError = true},
    {.status = kStatusNoPort,
     .operation = kVandrelOpUserClient,
     .lines = LineKind::kModem,
     .hint = "the port's own DTR and RTS could not be taken for reset and "
             "TEST",
     .withHostError = true},
    {.status = kStatusNoPort,
     .operation = kVandrelOpUserClient,
     .hint = "the line service refused the connection",
     .withHostError = true},
    {.status = kStatusNoPort,
     .hint = "the serial device {device} could not be opened; check the "
             "wiring, the udev rule that creates it and its permissions",
     .withHostError = true},
    // kStatusDone
    {.status = kStatusDone,
     .hint = "the library passed up its internal end-of-job code, which it "
             "never should"},
    // kStatusFatal
    {.status = kStatusFatal,
     .firstStep = kStateSendApplication,
     .lastStep = kStateSendApplication,
     .hint = "an image block got no answer from the loader"},
    {.status = kStatusFatal,
     .firstStep = kStateCalibrateDco,
     .lastStep = kStateCalibrateDco,
     .hint = "reading the calibration answer reported an impossible count"},
    {.status = kStatusFatal, .hint = "a failure with no more specific code"},
    // kStatusErasedByPassword
    {.status = kStatusErasedByPassword,
     .hint = "the loader refused the password and erased its flash, the "
             "factory calibration included"},
    // -1, from a refused line speed
    {.status = -1,
     .hint = "the serial driver refused the line speed",
     .withHostError = true},
    {.status = kAnyStatus, .hint = "a status the library does not document"},
});

std::string hex4(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "%04X", value);
  return text;
}

bool factHolds(Fact fact, const JobTracker &job) {
  switch (fact) {
    case Fact::kNone:
      return true;
    case Fact::kVersionMismatch:
      return job.versionMismatch().has_value();
    case Fact::kRefusedImage:
      return !job.refusedImage().empty();
    case Fact::kWriteFailedFirst:
      return job.hasCheck(kVandrelCheckWriteFailed);
    case Fact::kCopyNotUsed:
      return job.segmentA() == kVandrelSegmentACopyNotUsed;
  }
  return false;
}

bool fits(const HintRow &row, int status, const JobTracker &job, int step,
          const CallFacts &facts) {
  if (row.status != kAnyStatus && row.status != status) return false;
  if (row.lines && row.lines != facts.lines) return false;
  if (step < row.firstStep || step > row.lastStep) return false;
  if (row.check != kNone && !job.hasCheck(row.check)) return false;
  if (row.image != kNone &&
      (!job.imageRefusal() || job.imageRefusal()->reason != row.image)) {
    return false;
  }
  if (row.operation != kNone &&
      (!job.hostError() || job.hostError()->operation != row.operation)) {
    return false;
  }
  return factHolds(row.fact, job);
}

// The failed call in words, for the brackets after a hint; the control
// lines' connection by what it was for this board.
std::string describeHostError(const HostError &error, const CallFacts &facts) {
  static constexpr std::pair<int, const char *> kOperations[] = {
      {kVandrelOpInUse, "the port is in use by another job"},
      {kVandrelOpOpen, "opening the device"},
      {kVandrelOpExclusive, "setting TIOCEXCL"},
      {kVandrelOpBlocking, "clearing O_NONBLOCK"},
      {kVandrelOpGetAttributes, "reading the line settings"},
      {kVandrelOpSetAttributes, "setting the line settings"},
      {kVandrelOpLineSpeed, "setting the line speed"},
      {kVandrelOpReadLatency, "setting the read latency"},
      {kVandrelOpUserClient, "connecting to the line service"},
      {kVandrelOpControlLine, "driving a control line"},
      {kVandrelOpDrain, "waiting for the output to drain"},
      {kVandrelOpRestore, "restoring the line settings"},
      {kVandrelOpFindLineService, "finding the line service"},
      {kVandrelOpParity, "applying even parity"},
      {kVandrelOpHangUp, "reading: the device hung up"},
  };
  std::string text = "the host failed";
  for (const auto &[operation, words] : kOperations) {
    if (operation == error.operation) text = words;
  }
  std::string device = error.device;
  if (error.operation == kVandrelOpUserClient &&
      facts.lines == LineKind::kGpio) {
    text = "opening the GPIO chip";
    if (!facts.chip.empty()) device = facts.chip;
  } else if (error.operation == kVandrelOpUserClient &&
             facts.lines == LineKind::kModem) {
    text = "taking the port's DTR and RTS";
  }
  if (!error.holder.empty()) text += ", " + error.holder;
  if (error.line >= 0) {
    text += " (line " + std::to_string(error.line) + " to " +
            std::to_string(error.value) + ")";
  }
  if (!device.empty()) text += " on " + device;
  if (error.error != 0) {
    text += ": " + std::string(std::strerror(error.error)) + " (" +
            std::to_string(error.error) + ")";
  }
  return text;
}

// Replaces each {name} of the template by its value.
std::string expand(std::string_view text, const JobTracker &job,
                   const CallFacts &facts) {
  const std::optional<ImageRefusal> &refusal = job.imageRefusal();
  const std::string imagePath = !job.image().empty() ? job.image()
                                : refusal            ? refusal->path
                                                     : std::string();
  std::string out;
  while (!text.empty()) {
    const size_t open = text.find('{');
    const size_t close = text.find('}', open);
    if (open == std::string_view::npos || close == std::string_view::npos) {
      out += text;
      break;
    }
    out += text.substr(0, open);
    const std::string_view name = text.substr(open + 1, close - open - 1);
    text.remove_prefix(close + 1);
    if (name == "chip") {
      out += facts.chip.empty() ? "the GPIO chip" : facts.chip;
    } else if (name == "device") {
      out += facts.device.empty() ? "the serial device" : facts.device;
    } else if (name == "image") {
      out += imagePath;
    } else if (name == "registry") {
      out += facts.registry;
    } else if (name == "expected" && job.versionMismatch()) {
      out += hex4(job.versionMismatch()->first);
    } else if (name == "found" && job.versionMismatch()) {
      out += hex4(job.versionMismatch()->second);
    } else if (name == "chipId" && job.chipIdMismatch()) {
      out += " (it read " + hex4(job.chipIdMismatch()->second) + ")";
    } else if (name == "refused") {
      out += job.refusedImage();
    } else if (name == "imageOption") {
      if (!facts.imageGiven) out += "; give an image with --image FILE";
    } else if (name == "why") {
      const std::string &path =
          job.refusedImage().empty() ? imagePath : job.refusedImage();
      const std::string why = whyUnusable(path);
      if (!job.refusedImage().empty()) {
        out +=
            why.empty() ? "is missing, not a regular file or unreadable" : why;
      } else if (!why.empty()) {
        out += ": it " + why;
      }
    } else if (name == "pathLength") {
      out += std::to_string(facts.imagePath.size());
    } else if (name == "devicePathLength") {
      out += std::to_string(facts.devicePath.size());
    } else if (name == "line" && refusal && refusal->line > 0) {
      out += " (line " + std::to_string(refusal->line) + ")";
    } else if (name == "lineNo" && refusal) {
      out += std::to_string(refusal->line);
    } else if (name == "detail" && refusal) {
      out += "\"" + refusal->detail + "\"";
    } else if (name == "value" && refusal) {
      out += std::to_string(refusal->limit);
    } else if (name == "noEnd" && refusal) {
      out += refusal->line == 0
                 ? std::string("the file is empty")
                 : "the file ends after line " + std::to_string(refusal->line) +
                       " without its closing \"q\" line (a truncated or "
                       "unfinished copy?)";
    } else if (name == "lineHas" && refusal && refusal->line > 0) {
      out += " (line " + std::to_string(refusal->line) + " has " +
             std::to_string(refusal->value) + ")";
    }
  }
  return out;
}

std::string during(int step) {
  const StepRow *row = findStep(step);
  return row != nullptr ? " while " + std::string(row->description)
                        : std::string();
}

}  // namespace

int hintRowCount() { return static_cast<int>(kHints.size()); }

Hint hintFor(int status, const JobTracker &job, const CallFacts &facts) {
  const int step = job.failedStep();
  for (size_t i = 0; i < kHints.size(); ++i) {
    const HintRow &row = kHints[i];
    if (!fits(row, status, job, step, facts)) continue;
    std::string text = expand(row.hint, job, facts);
    if (row.withHostError && job.hostError()) {
      text += " [" + describeHostError(*job.hostError(), facts) + "]";
    }
    return {text, static_cast<int>(i)};
  }
  return {};
}

std::string flashState(int status, int step, bool eraseSent, long written) {
  if (status == kStatusRetry) {
    return "the image was written in every run, but the new firmware never "
           "confirmed it";
  }
  if (status == kStatusCalibrationLost) {
    return "the MCU's flash is now erased and nothing more was written";
  }
  if (step < kStateMassErase) return "the MCU's flash was not touched";
  if (step == kStateMassErase) {
    if (!eraseSent) {
      return "the MCU's flash was not touched: the erase command was never "
             "sent";
    }
    return "the MCU's flash may be erased: flash it again";
  }
  // The job writes the blocks of the vector table after all others, so a
  // write cut short has left no reset vector behind.
  if (step == kStateSendApplication && written > 0) {
    return "the image is partly written (" + std::to_string(written) +
           " bytes), without a reset vector: no application starts until it "
           "is flashed again";
  }
  if (step <= kStateSendApplication) {
    return "the MCU's flash is now erased and holds no application until it "
           "is flashed again";
  }
  if (step < kStateDone) {
    return "the image was written whole, but the new firmware did not "
           "confirm it";
  }
  return "the MCU holds the new firmware";
}

bool eraseCommandSent(const JobTracker &job) { return job.eraseSent(); }

bool deviceWithoutMcu(int status, const JobTracker &job,
                      const CallFacts &facts) {
  // A bench script that names the image or the port wants that board
  // flashed: exit 0 would tell it that it was.
  return status == kStatusSuccess && job.noMcu() &&
         (facts.deviceGiven || facts.imageGiven);
}

std::string finalLine(int status, const JobTracker &job,
                      const CallFacts &facts) {
  if (deviceWithoutMcu(status, job, facts)) {
    return "vandrel: nothing flashed: the registry at " + facts.registry +
           " has no MCU node (NxDeviceTree/arm-io/mcu0); describe the board "
           "with --lines modem, gpio or socket (see " +
           std::string(config::kDocDir) +
           "/wiring.md), or write a registry with 'vandrel setup'";
  }
  if (status == kStatusSuccess) {
    if (job.noMcu()) {
      return "vandrel: nothing flashed: this host has no MCU (\"Vandrel not "
             "supported on this platform\")";
    }
    if (job.skipSwitch()) {
      return "vandrel: nothing flashed: the boot argument skip_mcu_reflash "
             "switches re-flashing off";
    }
    std::string line = "vandrel: the MCU was flashed";
    if (!job.image().empty()) line += " with " + job.image();
    if (job.totalBytes()) {
      line += " (" + std::to_string(*job.totalBytes()) + " bytes)";
    }
    if (!job.device().empty()) line += " through " + job.device();
    if (job.runs() > 1) line += " in " + std::to_string(job.runs()) + " runs";
    if (job.segmentA() == kVandrelSegmentAWrittenBack) {
      line +=
          "; its factory calibration (information segment A), erased by "
          "its loader, was written back from the kept copy";
    } else if (job.segmentA() == kVandrelSegmentAInvalid) {
      line +=
          "; its information segment A had no valid checksum before the "
          "job and was left as it was";
    }
    return line;
  }

  const int step = job.failedStep();
  return "vandrel: failed with " + std::string(statusName(status)) + " (" +
         std::to_string(status) + ")" + during(step) + ": " +
         hintFor(status, job, facts).text + "; " +
         flashState(status, step, eraseCommandSent(job), job.writtenBytes());
}

std::string interruptedLine(int signal, const JobTracker &job, bool portWasOpen,
                            bool loaderLeft) {
  // A stop comes between two steps' exchanges; gState names the step that
  // runs or runs next.
  const int step = job.state();
  std::string line = "vandrel: interrupted (" +
                     std::string(stopSignalName(signal)) + ")" + during(step);
  if (portWasOpen) {
    line += ": the port was closed and its settings restored";
  } else if (step > kStateOpenPort) {
    line += ": the port was already closed";
  } else {
    line += ": the port was not open";
  }
  if (loaderLeft) line += "; the MCU was reset out of its loader";
  // A stop in the erase step before its frame went out left the flash
  // alone.
  const bool eraseSent = step != kStateMassErase || eraseCommandSent(job);
  return line + "; " +
         flashState(kStatusFatal, step, eraseSent, job.writtenBytes());
}

}  // namespace vandrel::cli
