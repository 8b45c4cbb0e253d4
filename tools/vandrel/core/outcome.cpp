#include "core/outcome.h"

#include <Vandrel.h>

#include <array>
#include <csignal>
#include <cstdio>
#include <string_view>

#include "core/image_file.h"
#include "core/statuses.h"

namespace vandrel::cli {
namespace {

constexpr int kAnyStatus = -1000;
constexpr int kFirst = -1;  // before the job (no image)
constexpr int kLast = kStateDone;

// What else a row may ask for, beyond status, step, check and host error.
enum class Fact {
  kNone,
  kNoLowerCheck,      // only the job's own checks: the reader said nothing
  kImageNotText,      // the image file holds bytes that no text file holds
  kVersionMismatch,   // the loader's version was logged
  kRefusedImage,      // registerFilename refused a file
  kWriteFailedFirst,  // a write to the port failed earlier in the run
  kReaderRefusal,     // the library's reader refuses the image as it did
};

struct HintRow {
  int status;
  int firstStep = kFirst;  // the failed step lies in firstStep..lastStep
  int lastStep = kLast;
  // A check of the run whose condition holds this text; empty: none needed.
  std::string_view condition = {};
  // The run's first host error holds this text; empty: none needed.
  std::string_view hostError = {};
  Fact fact = Fact::kNone;
  // With {device}, {image}, {registry}, {expected}, {found}, {refused},
  // {imageOption}, {why}, {pathLength}, {devicePathLength}, and what the
  // image file shows: {notText}, {longLine}, {dataLine}, {crowdedLine},
  // {refusal} (the reader's refusal: line and what stood there).
  std::string_view hint = {};
  bool withHostError = false;  // the host's error message goes in brackets
};

// Most specific first: the first row that fits gives the hint.
constexpr auto kHints = std::to_array<HintRow>({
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
     .condition = "section_ >= 0",
     .fact = Fact::kImageNotText,
     .hint = "the image {image} is not a TI-TXT text file: {notText}"},
    {.status = kStatusUnexpected,
     .condition = "section_ >= 0",
     .hint = "the image {image} holds data before its first \"@\" line"
             "{dataLine}"},
    {.status = kStatusUnexpected,
     .condition = "chunkIdx<NUMELS(chunks)",
     .hint = "the image {image} has more than 10 sections (\"@\" lines)"},
    {.status = kStatusUnexpected,
     .fact = Fact::kReaderRefusal,
     .hint = "the image {image} is malformed: {refusal}"},
    {.status = kStatusUnexpected,
     .condition = "imageEnd <= kAddressSpaceEnd",
     .hint = "the image {image} has bytes at 0x10000 or above, outside the "
             "MCU's 16-bit address space"},
    {.status = kStatusUnexpected,
     .condition = "!sectionsOverlap",
     .hint = "the image {image} gives some addresses twice: its sections "
             "overlap"},
    {.status = kStatusUnexpected,
     .condition = "readResponse[0] == 0x90",
     .hint = "the loader refused a command (no acknowledgement)"},
    {.status = kStatusUnexpected,
     .condition = "sync[0] == 0x90",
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
     .firstStep = kFirst,
     .lastStep = kStateSendApplication,
     .fact = Fact::kImageNotText,
     .hint = "the image {image} is not a TI-TXT text file: {notText}"},
    {.status = kStatusBadLength,
     .fact = Fact::kReaderRefusal,
     .hint = "the image {image} cannot be taken: {refusal}"},
    {.status = kStatusBadLength,
     .condition = "len < sizeof(data)",
     .hint = "a data line of the image {image} holds 50 or more values"
             "{crowdedLine}; a line holds at most 49"},
    {.status = kStatusBadLength,
     .condition = "!ferror(file)",
     .hint = "the image {image} could not be read"},
    {.status = kStatusBadLength,
     .fact = Fact::kNoLowerCheck,
     .hint = "the image {image} has a line of 255 or more characters"
             "{longLine}; a line holds at most 254"},
    {.status = kStatusBadLength,
     .hint = "a read from {device} failed or a length limit was exceeded"},
    // kStatusBadChecksum
    {.status = kStatusBadChecksum,
     .hint = "a frame from the loader arrived with a wrong checksum; check "
             "the line for noise and the wiring"},
    // kStatusWrongDevice
    {.status = kStatusWrongDevice,
     .fact = Fact::kVersionMismatch,
     .hint = "expected loader version {expected}, found {found}; this is not "
             "the MCU this firmware is for"},
    {.status = kStatusWrongDevice,
     .hint = "the chip id differs from the expected F237 (the loader does not "
             "say which it read); this is not the MCU this firmware is for"},
    // kStatusDeviceError
    {.status = kStatusDeviceError,
     .condition = "val == 0",
     .fact = Fact::kWriteFailedFirst,
     .hint = "writing to {device} failed and the port could not be closed; "
             "did the device go away?",
     .withHostError = true},
    {.status = kStatusDeviceError,
     .condition = "val == 0",
     .hint = "the serial port could not be closed",
     .withHostError = true},
    {.status = kStatusDeviceError,
     .hostError = "user client failed",
     .hint = "a control line could not be driven; check the line service of "
             "the registry at {registry}",
     .withHostError = true},
    {.status = kStatusDeviceError,
     .condition = "bytesWritten",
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
     .condition = "strlen(name)",
     .hint = "the image path has {pathLength} characters; at most 199 fit"},
    {.status = kStatusNoImage,
     .condition = "imageBytes != 0",
     .fact = Fact::kImageNotText,
     .hint = "the image {image} is not a TI-TXT text file: {notText}"},
    {.status = kStatusNoImage,
     .condition = "imageBytes != 0",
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
     .condition = "strlen(device)",
     .hint = "the device path has {devicePathLength} characters; at most 199 "
             "fit"},
    {.status = kStatusNoPort,
     .hostError = "in use by another job",
     .hint = "the serial device {device} is in use by another job; try again "
             "once that job has ended",
     .withHostError = true},
    {.status = kStatusNoPort,
     .hostError = "can't find",
     .hint = "the registry at {registry} has no line service (class "
             "VandrelIOCtrl); check VANDREL_REGISTRY"},
    {.status = kStatusNoPort,
     .hostError = "can't open",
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

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

bool hasCheck(const JobTracker &job, std::string_view condition) {
  for (const LoggedCheck &check : job.checks()) {
    if (contains(check.condition, condition)) return true;
  }
  return false;
}

// The reader's refusal of the file as it is now explains the run when the
// run logged that refusal's own check; the refusals with rows of their own
// (a file that does not open or read, 50 values, eleven sections, data
// before the first "@" line) keep them.
bool readerRefusalFits(const JobTracker &job,
                       const image::ImageRefusal &refusal) {
  using image::ImageFault;
  if (refusal.rule == nullptr || refusal.fault == ImageFault::kNotOpened ||
      refusal.fault == ImageFault::kUnreadable ||
      refusal.fault == ImageFault::kTooManyValues ||
      refusal.fault == ImageFault::kTooManySections ||
      refusal.fault == ImageFault::kDataBeforeSection) {
    return false;
  }
  for (const LoggedCheck &check : job.checks()) {
    if (check.function == "transferMSP430TXTFile" &&
        check.condition == refusal.rule) {
      return true;
    }
  }
  return false;
}

bool factHolds(Fact fact, const JobTracker &job, const ImageFileFacts &image) {
  switch (fact) {
    case Fact::kNone:
      return true;
    case Fact::kNoLowerCheck:
      for (const LoggedCheck &check : job.checks()) {
        if (check.function != "bslMachineTaskStep") return false;
      }
      return true;
    case Fact::kImageNotText:
      return image.binaryByte.has_value();
    case Fact::kVersionMismatch:
      return job.versionMismatch().has_value();
    case Fact::kRefusedImage:
      return !job.refusedImage().empty();
    case Fact::kWriteFailedFirst:
      return hasCheck(job, "bytesWritten != -1");
    case Fact::kReaderRefusal:
      return readerRefusalFits(job, image.refusal);
  }
  return false;
}

bool fits(const HintRow &row, int status, const JobTracker &job, int step,
          const ImageFileFacts &image) {
  if (row.status != kAnyStatus && row.status != status) return false;
  if (step < row.firstStep || step > row.lastStep) return false;
  if (!row.condition.empty() && !hasCheck(job, row.condition)) return false;
  if (!row.hostError.empty() && !contains(job.hostError(), row.hostError)) {
    return false;
  }
  return factHolds(row.fact, job, image);
}

// Replaces each {name} of the template by its value.
std::string lineOf(int line) {
  return line > 0 ? " (line " + std::to_string(line) + ")" : std::string();
}

std::string notText(const ImageFileFacts &image) {
  if (!image.binaryByte) return {};
  char text[96];
  std::snprintf(text, sizeof text, "it holds %s at byte %ld, line %d",
                *image.binaryByte == 0 ? "a NUL byte" : "the control byte 0x",
                image.binaryOffset, image.binaryLine);
  std::string out = text;
  if (*image.binaryByte != 0) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02X", *image.binaryByte);
    out.insert(out.find("0x") + 2, hex);
  }
  return out;
}

std::string expand(std::string_view text, const JobTracker &job,
                   const CallFacts &facts, const ImageFileFacts &image) {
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
    if (name == "device") {
      out += facts.device.empty() ? "the serial device" : facts.device;
    } else if (name == "image") {
      out += job.image();
    } else if (name == "registry") {
      out += facts.registry;
    } else if (name == "expected" && job.versionMismatch()) {
      out += hex4(job.versionMismatch()->first);
    } else if (name == "found" && job.versionMismatch()) {
      out += hex4(job.versionMismatch()->second);
    } else if (name == "refused") {
      out += job.refusedImage();
    } else if (name == "imageOption") {
      if (!facts.imageGiven) out += "; give an image with --image FILE";
    } else if (name == "why") {
      const std::string &path =
          job.refusedImage().empty() ? job.image() : job.refusedImage();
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
    } else if (name == "notText") {
      out += notText(image);
    } else if (name == "longLine" && image.longLine > 0) {
      out += " (line " + std::to_string(image.longLine) + " has " +
             std::to_string(image.longLineLength) + ")";
    } else if (name == "dataLine") {
      out += lineOf(image.dataBeforeSection);
    } else if (name == "refusal") {
      out += image::describeRefusal(image.refusal);
    } else if (name == "crowdedLine" && image.crowdedLine > 0) {
      out += " (line " + std::to_string(image.crowdedLine) + " has " +
             std::to_string(image.crowdedValues) + ")";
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
  // Only read for a failure that the image may have caused.
  ImageFileFacts image;
  if (!job.image().empty() &&
      (status == kStatusBadLength || status == kStatusUnexpected ||
       status == kStatusNoImage || status == kStatusFileError)) {
    image = readImageFile(job.image());
  }
  for (size_t i = 0; i < kHints.size(); ++i) {
    const HintRow &row = kHints[i];
    if (!fits(row, status, job, step, image)) continue;
    std::string text = expand(row.hint, job, facts, image);
    if (row.withHostError && !job.hostError().empty()) {
      text += " [" + job.hostError() + "]";
    }
    return {text, static_cast<int>(i)};
  }
  return {};
}

std::string flashState(int status, int step, bool eraseSent) {
  if (status == kStatusRetry) {
    return "the image was written in every run, but the new firmware never "
           "confirmed it";
  }
  if (step < kStateMassErase) return "the MCU's flash was not touched";
  if (step == kStateMassErase) {
    if (!eraseSent) {
      return "the MCU's flash was not touched: the erase command was never "
             "sent";
    }
    return "the MCU's flash may be erased: flash it again";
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

bool eraseCommandSent(const JobTracker &job) {
  for (const LoggedCheck &check : job.checks()) {
    // SendMessage synchronises before it writes the frame; this check is
    // its failed synchronisation, after which nothing was written.
    if (check.state == kStateMassErase && check.function == "SendMessage" &&
        check.condition == "status == kStatusSuccess") {
      return false;
    }
  }
  return true;
}

bool deviceWithoutMcu(int status, const JobTracker &job,
                      const CallFacts &facts) {
  return status == kStatusSuccess && job.noMcu() && facts.deviceGiven;
}

std::string finalLine(int status, const JobTracker &job,
                      const CallFacts &facts) {
  if (deviceWithoutMcu(status, job, facts)) {
    return "vandrel: nothing flashed: the registry at " + facts.registry +
           " has no MCU node (NxDeviceTree/arm-io/mcu0); describe the board "
           "with --lines modem, gpio or socket (see docs/wiring.md), or write "
           "a registry with 'vandrel setup'";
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
    return line;
  }
  const int step = job.failedStep();
  return "vandrel: failed with " + std::string(statusName(status)) + " (" +
         std::to_string(status) + ")" + during(step) + ": " +
         hintFor(status, job, facts).text + "; " +
         flashState(status, step, eraseCommandSent(job));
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
  // A stop at the erase step's opening line (or at the progress report
  // before it) came before its command.
  const bool eraseSent = step != kStateMassErase ||
                         (job.messagesInState() > 1 && eraseCommandSent(job));
  return line + "; " + flashState(kStatusFatal, step, eraseSent);
}

}  // namespace vandrel::cli
