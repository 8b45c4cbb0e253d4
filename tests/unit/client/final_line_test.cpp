// The client's final lines, driven through the job tracker with the
// callbacks a run of the library makes: each case is a status, the step that
// failed and the checks logged there, and gives one final line and hint.
#include <Vandrel.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/job_tracker.h"
#include "core/outcome.h"
#include "core/statuses.h"
#include "support/temp_dir.h"

namespace {

using namespace vandrel::cli;

constexpr int kNoJob = -1;  // the run stops before the job (no image)
const std::string kImage = "fw.txt";
const std::string kDevice = "/dev/ttyX";

// The opening line each state logs, as the job logs it.
const char *const kOpening[] = {"Finding serial port...",
                                "Entering BSL mode...",
                                "Mass Erasing...",
                                "Unlocking...",
                                "Changing baud rate TO 38400...",
                                "Checking Chip ID...",
                                "Checking BSL Version...",
                                "Sending Application...\n",
                                "Leaving BSL mode...",
                                "Calibrating DCO..."};

std::string checkLine(const std::string &check) {
  const size_t colon = check.find(": ");
  return "Assertion Failed at " + check.substr(0, colon) + "():42 \"" +
         check.substr(colon + 2) + "\"\n";
}

// Feeds the tracker what one run of the job hands its callbacks, with gState
// as the job sets it: the steps before `step` succeed, `step` logs
// `messages` and `checks` and fails, and the port is closed. At kStateDone
// every step succeeds and only the close may fail.
void feedRun(JobTracker &job, int step, const std::vector<std::string> &checks,
             const std::vector<std::string> &messages, bool closeFails,
             const std::string &image = kImage) {
  const auto now = Clock::now();
  const auto log = [&](int state, const std::string &message) {
    job.onMessage(message, state, now);
  };
  log(0, "checking firmware version of mcu...");
  const bool registered =
      std::none_of(checks.begin(), checks.end(), [](const std::string &check) {
        return check.rfind("Vandrel_internal", 0) == 0 ||
               check.rfind("registerFilename", 0) == 0;
      });
  if (step == kNoJob) {
    // Refused before the job, or by the job's look at the whole image
    // before it opens the port.
    if (registered) log(0, "Using Application File: \"" + image + "\"\n");
    for (const std::string &message : messages) log(0, message);
    for (const std::string &check : checks) log(0, checkLine(check));
    return;
  }
  log(0, "Using Application File: \"" + image + "\"\n");
  for (int state = kStateOpenPort; state <= std::min(step, 9); ++state) {
    log(state, kOpening[state]);
    if (state == kStateOpenPort && step == kStateOpenPort && checks.empty()) {
      for (const std::string &message : messages) log(state, message);
      return;  // the open failed: the job stays at state 0, closes nothing
    }
    if (state == kStateOpenPort) log(state, "using " + kDevice + "\n");
    if (state == step) break;
    if (state == kStateSendApplication) {
      log(state, "Total bytes to write: 250\n");
      log(state, "-> sendData:250 bytes at 0xFF00\n");
      job.onProgress(89, state, now);
    }
    log(state, "Success!\n");
    job.onProgress(state + 1, state + 1, now);
  }
  if (step == kStateDone) {
    job.onProgress(100, kStateDone, now);
  } else {
    for (const std::string &message : messages) log(step, message);
    for (const std::string &check : checks) log(step, checkLine(check));
    job.onProgress(step + 1, step + 1, now);
  }
  const int after = std::min(step + 1, static_cast<int>(kStateDone));
  if (closeFails) {
    log(after, "Error waiting for drain - Input/output error(5).\n");
    log(after, checkLine("bslMachineTaskStep: val == 0"));
  } else {
    log(after, "Port closed.\n");
  }
}

const std::string kStepCheck = "bslMachineTaskStep: status == kStatusSuccess";

struct Case {
  std::string name;
  int status;
  int step;                         // the step that fails, or kNoJob
  std::vector<std::string> checks;  // "Function: condition", in order
  std::vector<std::string> logged;  // other messages of that step
  std::string during;               // the step as the final line names it
  std::string hint;
  bool closeFails = false;
  bool imageGiven = true;
  // When set, the image is a file with this content, named IMAGE in hint.
  std::string imageText = {};
  std::string imagePath = {};   // --image as given
  std::string devicePath = {};  // --device as given
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

std::vector<Case> cases() {
  const std::string sync = "EstablishSync: numBytes != 0";
  return {
      {"CalibrationUnanswered",
       kStatusTimeout,
       kStateCalibrateDco,
       {"CalibrateDCO: waited < kCalibrationWaitLimit", kStepCheck},
       {},
       "waiting for the new firmware's calibration answer",
       "the new firmware never answered the calibration byte; check that "
       "the image fw.txt is this MCU's application and programs the reset "
       "vector"},
      {"SilentLoader",
       kStatusTimeout,
       kStateMassErase,
       {sync, "SendMessage: status == kStatusSuccess",
        "MassErase: status == kStatusSuccess", kStepCheck},
       {},
       "mass-erasing the MCU",
       "the loader on /dev/ttyX never answered; check the wiring (TX/RX, "
       "reset and TEST) and the MCU's power: 'vandrel check' with the same "
       "--device and --lines tries every wiring of reset and TEST"},
      {"LoaderStopsAnswering",
       kStatusTimeout,
       kStateCheckChipId,
       {sync, "ReadMemory: status == kStatusSuccess", kStepCheck},
       {},
       "checking the chip id",
       "the loader stopped answering on /dev/ttyX; check the wiring and the "
       "line"},
      {"FlushFails",
       kStatusIoError,
       kStateEnterBsl,
       {"EnterBslMode: val == 0", kStepCheck},
       {"Error flushing - Input/output error(5).\n"},
       "starting the MCU's loader",
       "flushing or reading /dev/ttyX failed [Error flushing - Input/output "
       "error(5).]"},
      {"TooManySections",
       kStatusUnexpected,
       kStateSendApplication,
       {"transferMSP430TXTFile: chunkIdx<NUMELS(chunks)", kStepCheck},
       {},
       "writing the image",
       "the image fw.txt has more than 10 sections (\"@\" lines)"},
      {"MassEraseRefused",
       kStatusUnexpected,
       kStateMassErase,
       {"WaitForAck: readResponse[0] == 0x90",
        "MassErase: status == kStatusSuccess", kStepCheck},
       {},
       "mass-erasing the MCU",
       "the loader refused a command (no acknowledgement)"},
      {"WrongSyncAnswer",
       kStatusUnexpected,
       kStateUnlock,
       {"EstablishSync: sync[0] == 0x90", kStepCheck},
       {},
       "unlocking the loader",
       "the loader answered the synchronisation with a wrong byte; check the "
       "line speed and the wiring"},
      {"WrongFrameHeader",
       kStatusUnexpected,
       kStateCheckChipId,
       {"WaitForData: response[0] == 0x80", kStepCheck},
       {},
       "checking the chip id",
       "an answer or a count was not what the loader protocol requires"},
      {"ImageVanished",
       kStatusFileError,
       kStateSendApplication,
       {"transferMSP430TXTFile: fh != NULL", kStepCheck},
       {},
       "writing the image",
       "the image file fw.txt cannot be opened for reading: it does not "
       "exist"},
      {"TooManyValuesOnALine",
       kStatusBadLength,
       kStateSendApplication,
       {"transferMSP430TXTFile: len < sizeof(data)", kStepCheck},
       {},
       "writing the image",
       "a data line of the image fw.txt holds 50 or more values; a line "
       "holds at most 49"},
      {"LineTooLong",
       kStatusBadLength,
       kStateSendApplication,
       {kStepCheck},
       {},
       "writing the image",
       "the image fw.txt has a line of 255 or more characters; a line holds "
       "at most 254"},
      {"ShortAnswer",
       kStatusBadLength,
       kStateCheckBslVersion,
       {"WaitForData: bytesRead == bytesToRead", kStepCheck},
       {},
       "checking the loader version",
       "a read from /dev/ttyX failed or a length limit was exceeded"},
      {"BadChecksum",
       kStatusBadChecksum,
       kStateCheckChipId,
       {"ValidatePacket: LOBYTE(checksum) == inPacket[inPacketLen-2]",
        kStepCheck},
       {},
       "checking the chip id",
       "a frame from the loader arrived with a wrong checksum; check the "
       "line for noise and the wiring"},
      {"WrongLoaderVersion",
       kStatusWrongDevice,
       kStateCheckBslVersion,
       {kStepCheck},
       {"expected version 0x0202, but chip is version 0x0201\n"},
       "checking the loader version",
       "expected loader version 0202, found 0201; this is not the MCU this "
       "firmware is for"},
      {"WrongChipId",
       kStatusWrongDevice,
       kStateCheckChipId,
       {kStepCheck},
       {},
       "checking the chip id",
       "the chip id differs from the expected F237 (the loader does not say "
       "which it read); this is not the MCU this firmware is for"},
      {"DeviceGoneMidTransfer",
       kStatusDeviceError,
       kStateSendApplication,
       {"BlockingWrite: bytesWritten != -1", kStepCheck},
       {},
       "writing the image",
       "writing to /dev/ttyX failed and the port could not be closed; did the "
       "device go away? [Error waiting for drain - Input/output error(5).]",
       true},
      {"CloseFailsAfterTheJob",
       kStatusDeviceError,
       kStateDone,
       {},
       {},
       "closing the serial port",
       "the serial port could not be closed [Error waiting for drain - "
       "Input/output error(5).]",
       true},
      {"LineRefused",
       kStatusDeviceError,
       kStateEnterBsl,
       {"AssertRts: status == kStatusSuccess",
        "EnterBslMode: status == kStatusSuccess", kStepCheck},
       {"### user client failed for 1, 1: 5\n"},
       "starting the MCU's loader",
       "a control line could not be driven; check the line service of the "
       "registry at /reg [### user client failed for 1, 1: 5]"},
      {"FrameWriteShort",
       kStatusDeviceError,
       kStateMassErase,
       {"SendMessage: bytesWritten == commandLen", kStepCheck},
       {},
       "mass-erasing the MCU",
       "writing to /dev/ttyX failed"},
      {"BlockRefusedThreeTimes",
       kStatusDeviceError,
       kStateSendApplication,
       {"WaitForAck: readResponse[0] == 0x90",
        "SendData: status == "
        "kStatusSuccess",
        kStepCheck},
       {},
       "writing the image",
       "the loader refused an image block three times; is the image inside "
       "the MCU's flash?"},
      {"CalibrationWriteFails",
       kStatusDeviceError,
       kStateCalibrateDco,
       {"CalibrateDCO: numWritten == sizeof(writeBuffer)", kStepCheck},
       {},
       "waiting for the new firmware's calibration answer",
       "writing to /dev/ttyX failed"},
      {"ImagePathTooLong",
       kStatusNoImage,
       kNoJob,
       {"registerFilename: strlen(name) < sizeof(applicationFilename)",
        "Vandrel_internal: status"},
       {},
       "",
       "the image path has 200 characters; at most 199 fit",
       false,
       true,
       "",
       std::string(200, 'x')},
      {"ImageMissing",
       kStatusNoImage,
       kNoJob,
       {"Vandrel_internal: status"},
       {"Can't open file \"gone.txt\" - Exiting.\n"},
       "",
       "no usable image: gone.txt does not exist"},
      {"PlatformImageMissing",
       kStatusNoImage,
       kNoJob,
       {"Vandrel_internal: status"},
       {"Can't open file \"/usr/fw.txt\" - Exiting.\n"},
       "",
       "no usable image: /usr/fw.txt does not exist; give an image with "
       "--image FILE",
       false,
       false},
      {"UnknownPlatform",
       kStatusNoImage,
       kNoJob,
       {"Vandrel_internal: status"},
       {},
       "",
       "this host's platform has no firmware image; give one with --image "
       "FILE",
       false,
       false},
      {"TrashInEveryRun",
       kStatusRetry,
       kStateCalibrateDco,
       {kStepCheck},
       {"got unrecognized trash\n"},
       "waiting for the new firmware's calibration answer",
       "the new firmware answered the calibration with a byte other than "
       "0xDB in every run; the image may not be this MCU's firmware"},
      {"PortHeldByAnotherJob",
       kStatusNoPort,
       kStateOpenPort,
       {},
       {"Serial port /dev/ttyX is in use by another job, process 4242 "
        "(vandrel) - Resource temporarily unavailable(11).\n"},
       "opening the serial port",
       "the serial device /dev/ttyX is in use by another job; try again once "
       "that job has ended [Serial port /dev/ttyX is in use by another job, "
       "process 4242 (vandrel) - Resource temporarily unavailable(11).]"},
      {"NoLineService",
       kStatusNoPort,
       kStateOpenPort,
       {},
       {"### can't find Halvex\n"},
       "opening the serial port",
       "the registry at /reg has no line service (class VandrelIOCtrl); "
       "check VANDREL_REGISTRY"},
      {"LineServiceRefuses",
       kStatusNoPort,
       kStateOpenPort,
       {},
       {"### can't open Halvex: -1\n"},
       "opening the serial port",
       "the line service refused the connection [### can't open Halvex: -1]"},
      {"NoDevice",
       kStatusNoPort,
       kStateOpenPort,
       {},
       {"Error opening serial port /dev/ttyX - No such file or "
        "directory(2).\n"},
       "opening the serial port",
       "the serial device /dev/ttyX could not be opened; check the wiring, "
       "the udev rule that creates it and its permissions [Error opening "
       "serial port /dev/ttyX - No such file or directory(2).]"},
      {"DoneLeaked",
       kStatusDone,
       kStateDone,
       {},
       {},
       "closing the serial port",
       "the library passed up its internal end-of-job code, which it never "
       "should"},
      {"BlockUnanswered",
       kStatusFatal,
       kStateSendApplication,
       {"WaitForAck: numBytes != 0", "SendData: status == kStatusSuccess",
        kStepCheck},
       {},
       "writing the image",
       "an image block got no answer from the loader"},
      {"ImpossibleCalibrationCount",
       kStatusFatal,
       kStateCalibrateDco,
       {kStepCheck},
       {"DCO calibration - brain damage"},
       "waiting for the new firmware's calibration answer",
       "reading the calibration answer reported an impossible count"},
      {"FatalElsewhere",
       kStatusFatal,
       kStateEnterBsl,
       {kStepCheck},
       {},
       "starting the MCU's loader",
       "a failure with no more specific code"},
      {"LineSpeedRefused",
       -1,
       kStateChangeBaudRate,
       {kStepCheck},
       {"Error calling ioctl(..., NxSSNxSPEED, ...) - Invalid argument(22).\n"},
       "raising the line speed to 38400 baud",
       "the serial driver refused the line speed [Error calling ioctl(..., "
       "NxSSNxSPEED, ...) - Invalid argument(22).]"},
      {"UndocumentedStatus",
       77,
       kStateUnlock,
       {kStepCheck},
       {},
       "unlocking the loader",
       "a status the library does not document"},
      // Refused by the job's look at the whole image, before the port.
      {"LongLineBeforeThePort",
       kStatusBadLength,
       kNoJob,
       {"bslMachineTaskStep: imageStatus == kStatusSuccess"},
       {},
       "",
       "the image IMAGE has a line of 255 or more characters (line 3 has "
       "300); a line holds at most 254",
       false,
       true,
       "@C000\r\n31 40\r\n" + std::string(300, '0') + "\nq\n"},
      {"FileOfNuls",
       kStatusBadLength,
       kNoJob,
       {"bslMachineTaskStep: imageStatus == kStatusSuccess"},
       {},
       "",
       "the image IMAGE is not a TI-TXT text file: it holds a NUL byte at "
       "byte 0, line 1",
       false,
       true,
       std::string(600, '\0')},
      {"BinaryFile",
       kStatusBadLength,
       kNoJob,
       {"bslMachineTaskStep: imageStatus == kStatusSuccess"},
       {},
       "",
       "the image IMAGE is not a TI-TXT text file: it holds the control byte "
       "0x01 at byte 8, line 2",
       false,
       true,
       "@C000\nAB\x01" + std::string(400, 'z')},
      {"HugeImage",
       kStatusBadLength,
       kNoJob,
       {"transferMSP430TXTFile: text.size() + got <= kMaxImageFileBytes",
        "bslMachineTaskStep: imageStatus == kStatusSuccess"},
       {},
       "",
       "the image IMAGE cannot be taken: the file holds more than 16777216 "
       "bytes, more than any image of the MCU",
       false,
       true,
       "@C000\n" + std::string(16 << 20, ' ')},
      {"UnreadableImage",
       kStatusBadLength,
       kNoJob,
       {"transferMSP430TXTFile: !ferror(file)",
        "bslMachineTaskStep: imageStatus == kStatusSuccess"},
       {},
       "",
       "the image fw.txt could not be read"},
      {"CrowdedLine",
       kStatusBadLength,
       kNoJob,
       {"transferMSP430TXTFile: len < sizeof(data)",
        "bslMachineTaskStep: imageStatus == kStatusSuccess"},
       {},
       "",
       "a data line of the image IMAGE holds 50 or more values (line 2 has "
       "50); a line holds at most 49",
       false,
       true,
       "@C000\n" +
           [] {
             std::string line;
             for (int i = 0; i < 50; ++i) line += "FF ";
             return line;
           }() +
           "\nq\n"},
      {"DataBeforeTheFirstSection",
       kStatusUnexpected,
       kNoJob,
       {"transferMSP430TXTFile: section_ >= 0",
        "bslMachineTaskStep: imageStatus == kStatusSuccess"},
       {},
       "",
       "the image IMAGE holds data before its first \"@\" line (line 2)",
       false,
       true,
       "; built by hand\n31 40\n@C000\n31 40\nq\n"},
      // The reader's own refusal, by its line and what stood there.
      {"TypoInAValue",
       kStatusUnexpected,
       kNoJob,
       {"transferMSP430TXTFile: isHexNumber(word)",
        "bslMachineTaskStep: imageStatus == kStatusSuccess"},
       {},
       "",
       "the image IMAGE is malformed: line 3: \"4O\" is not a hex byte value "
       "(one or two hex digits)",
       false,
       true,
       "@C000\r\nB2 40\r\nB2 4O 01\r\nq\r\n"},
      {"TruncatedImage",
       kStatusUnexpected,
       kNoJob,
       {"transferMSP430TXTFile: closingLineSeen",
        "bslMachineTaskStep: imageStatus == kStatusSuccess"},
       {},
       "",
       "the image IMAGE is malformed: the file ends after line 3 without its "
       "closing \"q\" line (a truncated or unfinished copy?)",
       false,
       true,
       "@C000\n31 40\n32"},
      {"ByteOrderMark",
       kStatusUnexpected,
       kNoJob,
       {"transferMSP430TXTFile: !text.starts_with(kByteOrderMark)",
        "bslMachineTaskStep: imageStatus == kStatusSuccess"},
       {},
       "",
       "the image IMAGE is malformed: line 1 starts with a UTF-8 byte order "
       "mark (BOM); save the file without it",
       false,
       true,
       "\xEF\xBB\xBF@C000\n31 40\nq\n"},
      {"NulByteInALine",
       kStatusUnexpected,
       kNoJob,
       {"transferMSP430TXTFile: !containsNul(line)",
        "bslMachineTaskStep: imageStatus == kStatusSuccess"},
       {},
       "",
       "the image IMAGE is malformed: line 2 holds a NUL byte",
       false,
       true,
       std::string("@C000\n31 \0 40\nq\n", 15)},
      // The file no longer holds what the run refused: no line to name.
      {"ImageChangedSinceTheRefusal",
       kStatusUnexpected,
       kNoJob,
       {"transferMSP430TXTFile: isHexNumber(word)",
        "bslMachineTaskStep: imageStatus == kStatusSuccess"},
       {},
       "",
       "an answer or a count was not what the loader protocol requires",
       false,
       true,
       "@C000\n31 40\nq\n"},
      {"BinaryBeforeTheFirstSection",
       kStatusUnexpected,
       kNoJob,
       {"transferMSP430TXTFile: section_ >= 0",
        "bslMachineTaskStep: imageStatus == kStatusSuccess"},
       {},
       "",
       "the image IMAGE is not a TI-TXT text file: it holds the control byte "
       "0x1B at byte 2, line 1",
       false,
       true,
       "31\x1b\n"},
      {"BytesAbove0xFFFF",
       kStatusUnexpected,
       kNoJob,
       {"bslMachineTaskStep: imageEnd <= kAddressSpaceEnd"},
       {},
       "",
       "the image fw.txt has bytes at 0x10000 or above, outside the MCU's "
       "16-bit address space"},
      {"OverlappingSections",
       kStatusUnexpected,
       kNoJob,
       {"bslMachineTaskStep: !sectionsOverlap"},
       {},
       "",
       "the image fw.txt gives some addresses twice: its sections overlap"},
      {"NothingToWrite",
       kStatusNoImage,
       kNoJob,
       {"bslMachineTaskStep: imageBytes != 0"},
       {},
       "",
       "the image IMAGE holds no byte to write (no data line after an \"@\" "
       "line)",
       false,
       true,
       "@C000\nq\n"},
      {"NulsWithLineEnds",
       kStatusNoImage,
       kNoJob,
       {"bslMachineTaskStep: imageBytes != 0"},
       {},
       "",
       "the image IMAGE is not a TI-TXT text file: it holds a NUL byte at "
       "byte 2, line 3",
       false,
       true,
       std::string("\n\n\0\n", 4)},
      {"DevicePathTooLong",
       kStatusNoPort,
       kNoJob,
       {"Vandrel_internal: strlen(device) < sizeof(gSerialPortPath)"},
       {},
       "",
       "the device path has 230 characters; at most 199 fit",
       false,
       true,
       "",
       "",
       std::string(230, 'd')},
  };
}

// The image file of a case, written into a scratch folder when the case
// gives its content; the hint's IMAGE stands for its path.
struct CaseImage {
  explicit CaseImage(const Case &c) {
    if (c.imageText.empty()) return;
    path = dir.path() + "/image.txt";
    std::ofstream(path, std::ios::binary) << c.imageText;
  }
  std::string expected(std::string text) const {
    if (const size_t at = text.find("IMAGE"); at != std::string::npos) {
      text.replace(at, 5, path);
    }
    return text;
  }
  vandrel::test::TempDir dir{"vandrel-client"};
  std::string path = kImage;
};

CallFacts factsOf(const Case &c) {
  CallFacts facts{c.imageGiven, kDevice, "/reg", c.imagePath, c.devicePath};
  return facts;
}

class FinalLine : public testing::TestWithParam<Case> {};

TEST_P(FinalLine, NamesTheStatusTheStepAndTheCause) {
  const Case &c = GetParam();
  const CaseImage image(c);
  JobTracker job;
  feedRun(job, c.step, c.checks, c.logged, c.closeFails, image.path);
  const CallFacts facts = factsOf(c);
  EXPECT_EQ(job.failedStep(), c.step);
  const std::string hint = image.expected(c.hint);
  EXPECT_EQ(hintFor(c.status, job, facts).text, hint);
  const std::string during = c.during.empty() ? "" : " while " + c.during;
  EXPECT_EQ(finalLine(c.status, job, facts),
            "vandrel: failed with " + std::string(statusName(c.status)) + " (" +
                std::to_string(c.status) + ")" + during + ": " + hint + "; " +
                flashState(c.status, c.step, eraseCommandSent(job)));
}

// A loader that never answers the synchronisation before the erase frame
// was sent no erase: the flash is untouched. One that goes silent after the
// frame may have erased it.
TEST(FlashStateAtTheErase, FollowsWhetherTheEraseFrameWentOut) {
  const std::string sync = "EstablishSync: numBytes != 0";
  const struct {
    std::vector<std::string> checks;
    std::string state;
  } cases[] = {
      {{sync, "SendMessage: status == kStatusSuccess",
        "MassErase: status == kStatusSuccess", kStepCheck},
       "the MCU's flash was not touched: the erase command was never sent"},
      {{"WaitForAck: numBytes != 0", "MassErase: status == kStatusSuccess",
        kStepCheck},
       "the MCU's flash may be erased: flash it again"},
  };
  for (const auto &c : cases) {
    JobTracker job;
    feedRun(job, kStateMassErase, c.checks, {}, false);
    const std::string line =
        finalLine(kStatusTimeout, job, {true, kDevice, "/reg", "", ""});
    EXPECT_EQ(line.substr(line.rfind("; ") + 2), c.state) << line;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FinalLine, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case> &info) {
                           return info.param.name;
                         });

// Every status the library documents has a case above, and every row of the
// hint table is the one that answers some case: no row is shadowed by an
// earlier one or never reached.
TEST(FinalLineTable, CasesReachEveryStatusAndEveryHintRow) {
  std::set<int> statuses;
  std::set<int> rows;
  for (const Case &c : cases()) {
    statuses.insert(c.status);
    const CaseImage image(c);
    JobTracker job;
    feedRun(job, c.step, c.checks, c.logged, c.closeFails, image.path);
    rows.insert(hintFor(c.status, job, factsOf(c)).row);
  }
  for (const StatusRow &row : statusTable()) {
    if (row.status == kStatusSuccess) continue;
    EXPECT_TRUE(statuses.count(row.status)) << row.name;
  }
  for (int row = 0; row < hintRowCount(); ++row) {
    EXPECT_TRUE(rows.count(row)) << "hint row " << row << " is never used";
  }
}

}  // namespace
