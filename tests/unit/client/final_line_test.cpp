// SPDX-License-Identifier: MIT
// The client's final lines, driven through the job tracker with the events
// a run of the library sends: each case is a status, the step that failed
// and the events of that step, and gives one final line and hint.
#include <Vandrel.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/job_tracker.h"
#include "core/outcome.h"
#include "core/statuses.h"
#include "support/temp_dir.h"
#include "unit/client/client_events.h"

namespace {

using namespace vandrel::cli;
using namespace vandrel::test;

constexpr int kNoJob = -1;  // the run stops before the job touched anything
const std::string kImage = "fw.txt";
const std::string kDevice = "/dev/ttyX";
constexpr int kMassEraseFrame = 0x18;

// Feeds the tracker what one run of the library sends: the steps before
// `step` succeed, `step` sends `failing` and ends with `status`. Before the
// job (kNoJob) the run sends `failing` alone, after the image's event when
// `registered`; a refusal by the job's survey comes inside step 0 when
// `survey`. At kStateOpenPort without events of the port, the open failed.
void feedRun(JobTracker &job, int status, int step,
             std::vector<OwnedEvent> failing, bool closeFails,
             const std::string &image = kImage, bool registered = true,
             bool survey = false) {
  const auto now = Clock::now();
  const auto send = [&](OwnedEvent e) { job.onEvent(e.get(), now); };
  send(runBegun());
  if (step == kNoJob) {
    if (registered) send(imageChosen(image));
    if (survey) send(stepBegun(kStateOpenPort));
    for (OwnedEvent &e : failing) send(e);
    if (survey) send(stepEnded(kStateOpenPort, status));
    return;
  }
  send(imageChosen(image));
  for (int state = kStateOpenPort; state <= step; ++state) {
    send(stepBegun(state));
    job.onProgress(state, now);
    if (state == kStateOpenPort && step == kStateOpenPort && !closeFails &&
        status == kStatusNoPort) {
      for (OwnedEvent &e : failing) send(e);
      send(stepEnded(state, status));
      return;  // the open failed: nothing to close
    }
    if (state == kStateOpenPort) send(portOpened(kDevice));
    if (state == step) break;
    if (state == kStateMassErase) send(frameSent(kMassEraseFrame, state));
    if (state == kStateSendApplication) {
      send(bytesWritten(0, 0, 250));
      send(bytesWritten(250, 250, 250));
    }
    send(stepEnded(state, kStatusSuccess));
  }
  job.onProgress(step == kStateDone ? 100 : step + 1, now);
  for (OwnedEvent &e : failing) send(e);
  if (closeFails) {
    send(systemError(kVandrelOpDrain, 5, step));
    send(checkFailed(kVandrelCheckCloseFailed, "bslMachineTaskStep: val == 0",
                     step));
  }
  send(stepEnded(step, closeFails           ? kStatusDeviceError
                       : step == kStateDone ? kStatusDone
                                            : status));
}

const std::string kStepCheck = "bslMachineTaskStep: status == kStatusSuccess";

struct Case {
  std::string name;
  int status;
  int step;                      // the step that fails, or kNoJob
  std::vector<OwnedEvent> sent;  // the events of that step, in order
  std::string during;            // the step as the final line names it
  std::string hint;
  bool closeFails = false;
  bool imageGiven = true;
  std::string imagePath = {};   // --image as given
  std::string devicePath = {};  // --device as given
  bool registered = true;       // the image was registered (kNoJob)
  bool survey = false;          // refused by the job's survey (kNoJob)
  // --lines and --chip as given; unset: the registry's line service.
  std::optional<LineKind> lines = std::nullopt;
  std::string chip = {};
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

OwnedEvent passed(const std::string &check, int state) {
  return checkFailed(kVandrelCheckPassedOn, check, state);
}

OwnedEvent segmentAOutcome(int outcome, int state) {
  OwnedEvent e = eventOf(kVandrelEventSegmentA, state);
  e.event.reason = outcome;
  return e;
}

// A refusal by the job's survey of the image, at step 0, with its check.
std::vector<OwnedEvent> surveyRefusal(int reason, int line = 0,
                                      long long limit = 0, long long value = 0,
                                      const std::string &detail = "") {
  return {
      checkFailed(kVandrelCheckImageRefused,
                  "bslMachineTaskStep: imageStatus == kStatusSuccess",
                  kStateOpenPort),
      imageRefused(reason, kImage, kStateOpenPort, line, limit, value, detail)};
}

Case surveyCase(std::string name, int status, std::vector<OwnedEvent> sent,
                std::string hint) {
  Case c{std::move(name), status, kNoJob, std::move(sent), "", std::move(hint)};
  c.survey = true;
  return c;
}

std::vector<Case> cases() {
  const auto sync = [](int state) {
    return checkFailed(kVandrelCheckTimeout, "EstablishSync: numBytes != 0",
                       state);
  };
  std::vector<Case> all = {
      {"CalibrationUnanswered",
       kStatusTimeout,
       kStateCalibrateDco,
       {checkFailed(kVandrelCheckNoAnswer,
                    "CalibrateDCO: waited < kCalibrationWaitLimit", 9),
        passed(kStepCheck, 9)},
       "waiting for the new firmware's calibration answer",
       "the new firmware never answered the calibration byte; check that "
       "the image fw.txt is this MCU's application and programs the reset "
       "vector"},
      {"SilentLoader",
       kStatusTimeout,
       kStateMassErase,
       {sync(2), passed("SendMessage: status == kStatusSuccess", 2),
        passed("MassErase: status == kStatusSuccess", 2),
        passed(kStepCheck, 2)},
       "unlocking, identifying and erasing the MCU",
       "the loader on /dev/ttyX never answered; check the wiring (TX/RX, "
       "reset and TEST) and the MCU's power: 'vandrel check' with the same "
       "--device and --lines tries every wiring of reset and TEST"},
      {"LoaderStopsAnswering",
       kStatusTimeout,
       kStateCheckChipId,
       {sync(5), passed("ReadMemory: status == kStatusSuccess", 5),
        passed(kStepCheck, 5)},
       "checking the chip id",
       "the loader stopped answering on /dev/ttyX; check the wiring and the "
       "line"},
      {"FlushFails",
       kStatusIoError,
       kStateEnterBsl,
       {checkFailed(kVandrelCheckFlushFailed, "EnterBslMode: val == 0", 1),
        passed(kStepCheck, 1)},
       "starting the MCU's loader",
       "flushing or reading /dev/ttyX failed"},
      {"TooManySections",
       kStatusUnexpected,
       kStateSendApplication,
       {checkFailed(kVandrelCheckImageRefused,
                    "transferMSP430TXTFile: chunkIdx<NUMELS(chunks)", 7),
        imageRefused(kVandrelImageTooManySections, kImage, 7, 21, 10, 11),
        passed(kStepCheck, 7)},
       "writing the image",
       "the image fw.txt has more than 10 sections (\"@\" lines)"},
      // The recorded password failed: the loader erased segment A, and the
      // copy kept for the board may be another chip's.
      {"CalibrationErasedCopyNotUsed",
       kStatusCalibrationLost,
       kStateMassErase,
       {segmentAOutcome(kVandrelSegmentACopyNotUsed, 2)},
       "unlocking, identifying and erasing the MCU",
       "the MCU's factory calibration (information segment A) was erased by "
       "its loader, and the kept copy was not written back: the board's "
       "recorded password failed, so it may be another chip's; if this is "
       "the chip it was read from, flash again with --calibration-belongs; "
       "flash a new board on an adapter that flashed another before with "
       "--blank-chip"},
      {"CalibrationErasedNoCopy",
       kStatusCalibrationLost,
       kStateMassErase,
       {segmentAOutcome(kVandrelSegmentALost, 2)},
       "unlocking, identifying and erasing the MCU",
       "the MCU's factory calibration (information segment A) was erased by "
       "its loader, and no copy of it is kept to write back; next time give "
       "the image the MCU holds with --password (see docs/calibration.md)"},
      {"MassEraseRefused",
       kStatusUnexpected,
       kStateMassErase,
       {frameSent(kMassEraseFrame, 2),
        checkFailed(kVandrelCheckRefused, "WaitForAck: readResponse[0] == 0x90",
                    2, kMassEraseFrame),
        passed("MassErase: status == kStatusSuccess", 2),
        passed(kStepCheck, 2)},
       "unlocking, identifying and erasing the MCU",
       "the loader refused a command (no acknowledgement)"},
      {"PasswordRefused",
       kStatusUnexpected,
       kStateUnlock,
       {checkFailed(kVandrelCheckPasswordRefused,
                    "WaitForAck: readResponse[0] == 0x90", 3, 0x10),
        passed("SendPassword: status == kStatusSuccess", 3),
        passed(kStepCheck, 3)},
       "unlocking the loader",
       "the loader refused the password; on loaders that erase on a wrong "
       "password, the flash may now be erased"},
      {"WrongSyncAnswer",
       kStatusUnexpected,
       kStateUnlock,
       {checkFailed(kVandrelCheckNoSync, "EstablishSync: sync[0] == 0x90", 3),
        passed(kStepCheck, 3)},
       "unlocking the loader",
       "the loader answered the synchronisation with a wrong byte; check the "
       "line speed and the wiring"},
      {"WrongFrameHeader",
       kStatusUnexpected,
       kStateCheckChipId,
       {checkFailed(kVandrelCheckBadHeader, "WaitForData: response[0] == 0x80",
                    5),
        passed(kStepCheck, 5)},
       "checking the chip id",
       "an answer or a count was not what the loader protocol requires"},
      {"ImageVanished",
       kStatusFileError,
       kStateSendApplication,
       {checkFailed(kVandrelCheckImageRefused,
                    "transferMSP430TXTFile: fh != NULL", 7),
        imageRefused(kVandrelImageUnusable, kImage, 7), passed(kStepCheck, 7)},
       "writing the image",
       "the image file fw.txt cannot be opened for reading: it does not "
       "exist"},
      {"ShortAnswer",
       kStatusBadLength,
       kStateCheckBslVersion,
       {checkFailed(kVandrelCheckShortAnswer,
                    "WaitForData: bytesRead == bytesToRead", 6),
        passed(kStepCheck, 6)},
       "checking the loader version",
       "a read from /dev/ttyX failed or a length limit was exceeded"},
      {"BadChecksum",
       kStatusBadChecksum,
       kStateCheckChipId,
       {checkFailed(
            kVandrelCheckBadChecksum,
            "ValidatePacket: LOBYTE(checksum) == inPacket[inPacketLen-2]", 5),
        passed(kStepCheck, 5)},
       "checking the chip id",
       "a frame from the loader arrived with a wrong checksum; check the "
       "line for noise and the wiring"},
      {"WrongLoaderVersion",
       kStatusWrongDevice,
       kStateCheckBslVersion,
       {wrongDevice(1, 0x0202, 0x0201, 6), passed(kStepCheck, 6)},
       "checking the loader version",
       "expected loader version 0202, found 0201; this is not the MCU this "
       "firmware is for"},
      {"WrongChipId",
       kStatusWrongDevice,
       kStateCheckChipId,
       {wrongDevice(0, 0xF237, 0x1234, 5), passed(kStepCheck, 5)},
       "checking the chip id",
       "the chip id differs from the expected F237 (it read 1234); this is "
       "not the MCU this firmware is for"},
      {"DeviceGoneMidTransfer",
       kStatusDeviceError,
       kStateSendApplication,
       {checkFailed(kVandrelCheckWriteFailed,
                    "BlockingWrite: bytesWritten != -1", 7),
        passed(kStepCheck, 7)},
       "writing the image",
       "writing to /dev/ttyX failed and the port could not be closed; did the "
       "device go away? [waiting for the output to drain: Input/output error "
       "(5)]",
       true},
      {"CloseFailsAfterTheJob",
       kStatusDeviceError,
       kStateDone,
       {},
       "closing the serial port",
       "the serial port could not be closed [waiting for the output to "
       "drain: Input/output error (5)]",
       true},
      {"LineRefused",
       kStatusDeviceError,
       kStateEnterBsl,
       {systemError(kVandrelOpControlLine, 0, 1, "", 1, 1),
        passed("AssertRts: status == kStatusSuccess", 1),
        passed("EnterBslMode: status == kStatusSuccess", 1),
        passed(kStepCheck, 1)},
       "starting the MCU's loader",
       "a control line could not be driven; check the line service of the "
       "registry at /reg [driving a control line (line 1 to 1)]"},
      {"FrameWriteShort",
       kStatusDeviceError,
       kStateMassErase,
       {checkFailed(kVandrelCheckWriteFailed,
                    "SendMessage: bytesWritten == commandLen", 2),
        passed(kStepCheck, 2)},
       "unlocking, identifying and erasing the MCU",
       "writing to /dev/ttyX failed"},
      {"BlockRefusedThreeTimes",
       kStatusDeviceError,
       kStateSendApplication,
       {checkFailed(kVandrelCheckRefused, "WaitForAck: readResponse[0] == 0x90",
                    7, 0x12),
        passed("SendData: status == kStatusSuccess", 7), passed(kStepCheck, 7)},
       "writing the image",
       "the loader refused an image block three times; is the image inside "
       "the MCU's flash?"},
      {"CalibrationWriteFails",
       kStatusDeviceError,
       kStateCalibrateDco,
       {checkFailed(kVandrelCheckWriteFailed,
                    "CalibrateDCO: numWritten == sizeof(writeBuffer)", 9),
        passed(kStepCheck, 9)},
       "waiting for the new firmware's calibration answer",
       "writing to /dev/ttyX failed"},
      {"DeviceErrorWithoutItsCause",
       kStatusDeviceError,
       kStateLeaveBsl,
       {passed(kStepCheck, 8)},
       "leaving the loader",
       "writing to /dev/ttyX failed"},
      {"TrashInEveryRun",
       kStatusRetry,
       kStateCalibrateDco,
       {passed(kStepCheck, 9)},
       "waiting for the new firmware's calibration answer",
       "the new firmware answered the calibration with a byte other than "
       "0xDB in every run; the image may not be this MCU's firmware"},
      {"PortHeldByAnotherJob",
       kStatusNoPort,
       kStateOpenPort,
       {[] {
         OwnedEvent e = systemError(kVandrelOpInUse, 11, 0, kDevice);
         e.detail = "process 4242 (vandrel)";
         return e;
       }()},
       "opening the serial port",
       "the serial device /dev/ttyX is in use by another job; try again once "
       "that job has ended [the port is in use by another job, process 4242 "
       "(vandrel) on /dev/ttyX: Resource temporarily unavailable (11)]"},
      // Seen after another failure, the hang-up is what the line names.
      {"UnpluggedDuringTheTransfer",
       kStatusIoError,
       kStateSendApplication,
       {passed(kStepCheck, 6), systemError(kVandrelOpDrain, 5, 0, kDevice),
        systemError(kVandrelOpHangUp, 5, 0, kDevice)},
       "writing the image",
       "the serial device /dev/ttyX hung up or was unplugged; plug it in "
       "again, check its cable and the board's power, and run again"},
      {"ParityNotApplied",
       kStatusNoPort,
       kStateOpenPort,
       {systemError(kVandrelOpParity, 22, 0, kDevice)},
       "opening the serial port",
       "the serial driver of /dev/ttyX did not apply even parity, which the "
       "MCU's loader needs (8 data bits, even parity, 1 stop bit); use an "
       "adapter whose driver sets the character format"},
      {"NoLineService",
       kStatusNoPort,
       kStateOpenPort,
       {systemError(kVandrelOpFindLineService, 0, 0, kDevice)},
       "opening the serial port",
       "the registry at /reg has no line service (class VandrelIOCtrl); "
       "check VANDREL_REGISTRY"},
      {"LineServiceRefuses",
       kStatusNoPort,
       kStateOpenPort,
       {systemError(kVandrelOpUserClient, 111, 0, kDevice)},
       "opening the serial port",
       "the line service refused the connection [connecting to the line "
       "service on /dev/ttyX: Connection refused (111)]"},
      // The same failed connection, as the wiring that --lines described.
      {.name = "GpioChipIsNone",
       .status = kStatusNoPort,
       .step = kStateOpenPort,
       .sent = {systemError(kVandrelOpUserClient, 25, 0, kDevice)},
       .during = "opening the serial port",
       .hint = "/dev/null is no GPIO chip that takes the two lines; give "
               "--chip a /dev/gpiochipN path or a chip label (gpiodetect "
               "lists them) and lines it has [opening the GPIO chip on "
               "/dev/null: Inappropriate ioctl for device (25)]",
       .lines = LineKind::kGpio,
       .chip = "/dev/null"},
      {.name = "ModemLinesRefused",
       .status = kStatusNoPort,
       .step = kStateOpenPort,
       .sent = {systemError(kVandrelOpUserClient, 5, 0, kDevice)},
       .during = "opening the serial port",
       .hint = "the port's own DTR and RTS could not be taken for reset and "
               "TEST [taking the port's DTR and RTS on /dev/ttyX: "
               "Input/output error (5)]",
       .lines = LineKind::kModem},
      {"NoDevice",
       kStatusNoPort,
       kStateOpenPort,
       {systemError(kVandrelOpOpen, 2, 0, kDevice)},
       "opening the serial port",
       "the serial device /dev/ttyX could not be opened; check the wiring, "
       "the udev rule that creates it and its permissions [opening the "
       "device on /dev/ttyX: No such file or directory (2)]"},
      {"DoneLeaked",
       kStatusDone,
       kStateDone,
       {},
       "closing the serial port",
       "the library passed up its internal end-of-job code, which it never "
       "should"},
      {"PasswordErasedTheFlash",
       kStatusErasedByPassword,
       kStateUnlock,
       {checkFailed(kVandrelCheckErasedByPassword,
                    "VandrelUnlock: passwordErasedNothing", 3)},
       "unlocking the loader",
       "the loader refused the password and erased its flash, the factory "
       "calibration included"},
      {"BlockUnanswered",
       kStatusFatal,
       kStateSendApplication,
       {checkFailed(kVandrelCheckTimeout, "WaitForAck: numBytes != 0", 7),
        passed("SendData: status == kStatusSuccess", 7), passed(kStepCheck, 7)},
       "writing the image",
       "an image block got no answer from the loader"},
      {"ImpossibleCalibrationCount",
       kStatusFatal,
       kStateCalibrateDco,
       {passed(kStepCheck, 9)},
       "waiting for the new firmware's calibration answer",
       "reading the calibration answer reported an impossible count"},
      {"FatalElsewhere",
       kStatusFatal,
       kStateEnterBsl,
       {passed(kStepCheck, 1)},
       "starting the MCU's loader",
       "a failure with no more specific code"},
      {"LineSpeedRefused",
       -1,
       kStateChangeBaudRate,
       {systemError(kVandrelOpLineSpeed, 22, 4), passed(kStepCheck, 4)},
       "raising the line speed to 38400 baud",
       "the serial driver refused the line speed [setting the line speed: "
       "Invalid argument (22)]"},
      {"UndocumentedStatus",
       77,
       kStateUnlock,
       {passed(kStepCheck, 3)},
       "unlocking the loader",
       "a status the library does not document"},
  };
  {
    Case c{"ImagePathTooLong",
           kStatusNoImage,
           kNoJob,
           {checkFailed(
                kVandrelCheckImageRefused,
                "registerFilename: strlen(name) < sizeof(applicationFilename)"),
            imageRefused(kVandrelImagePathTooLong, std::string(200, 'x'), -1, 0,
                         199, 200),
            checkFailed(kVandrelCheckNoImage, "Vandrel_internal: status")},
           "",
           "the image path has 200 characters; at most 199 fit"};
    c.imagePath = std::string(200, 'x');
    c.registered = false;
    all.push_back(c);
  }
  for (const bool given : {true, false}) {
    const std::string path = given ? "gone.txt" : "/usr/fw.txt";
    Case c{given ? "ImageMissing" : "PlatformImageMissing",
           kStatusNoImage,
           kNoJob,
           {imageRefused(kVandrelImageUnusable, path),
            checkFailed(kVandrelCheckNoImage, "Vandrel_internal: status")},
           "",
           "no usable image: " + path + " does not exist" +
               (given ? "" : "; give an image with --image FILE")};
    c.imageGiven = given;
    c.registered = false;
    all.push_back(c);
  }
  {
    Case c{"UnknownPlatform",
           kStatusNoImage,
           kNoJob,
           {checkFailed(kVandrelCheckNoImage, "Vandrel_internal: status")},
           "",
           "this host's platform has no firmware image; give one with --image "
           "FILE"};
    c.imageGiven = false;
    c.registered = false;
    all.push_back(c);
  }
  {
    Case c{"DevicePathTooLong",
           kStatusNoPort,
           kNoJob,
           {checkFailed(
               kVandrelCheckDevicePath,
               "Vandrel_internal: strlen(device) < sizeof(gSerialPortPath)")},
           "",
           "the device path has 230 characters; at most 199 fit"};
    c.devicePath = std::string(230, 'd');
    all.push_back(c);
  }
  // Refused by the job's survey of the whole image, before the port.
  const std::vector<Case> surveyed = {
      surveyCase("ImageWritesSegmentA", kStatusUnexpected,
                 surveyRefusal(kVandrelImageWritesSegmentA, 0, 0, 0x10F0),
                 "the image fw.txt writes information segment A "
                 "(0x10C0-0x10FF), the MCU's factory calibration; give "
                 "--write-segment-a if it is meant to replace it"),
      surveyCase("LongLineBeforeThePort", kStatusBadLength,
                 surveyRefusal(kVandrelImageLineTooLong, 3, 254, 300),
                 "the image fw.txt has a line of 255 or more characters "
                 "(line 3 has 300); a line holds at most 254"),
      surveyCase("UnreadableImage", kStatusBadLength,
                 surveyRefusal(kVandrelImageReadFailed),
                 "the image fw.txt could not be read"),
      surveyCase("CrowdedLine", kStatusBadLength,
                 surveyRefusal(kVandrelImageTooManyValues, 2, 49, 50),
                 "a data line of the image fw.txt holds 50 or more values "
                 "(line 2 has 50); a line holds at most 49"),
      surveyCase("DataBeforeTheFirstSection", kStatusUnexpected,
                 surveyRefusal(kVandrelImageDataBeforeAddress, 2),
                 "the image fw.txt holds data before its first \"@\" line "
                 "(line 2)"),
      surveyCase(
          "BytesAbove0xFFFF", kStatusUnexpected,
          {checkFailed(kVandrelCheckImageRefused,
                       "bslMachineTaskStep: imageEnd <= kAddressSpaceEnd", 0),
           imageRefused(kVandrelImageBeyondAddressSpace, kImage, 0, 0, 65536,
                        65538)},
          "the image fw.txt has bytes at 0x10000 or above, outside the MCU's "
          "16-bit address space"),
      surveyCase("OverlappingSections", kStatusUnexpected,
                 {checkFailed(kVandrelCheckImageRefused,
                              "bslMachineTaskStep: !sectionsOverlap", 0),
                  imageRefused(kVandrelImageOverlap, kImage, 0, 0, 0, 0xC002)},
                 "the image fw.txt gives some addresses twice: its sections "
                 "overlap"),
      // The library's own refusal, for an image it reads itself (the
      // platform's), names what lives where the image has bytes.
      surveyCase("OutsideThePartsFlash", kStatusUnexpected,
                 {checkFailed(kVandrelCheckImageRefused,
                              "bslMachineTaskStep: imageInFlash", 0),
                  imageRefused(kVandrelImageOutsideFlash, kImage, 0, 0, 0x120,
                               0x121, "the watchdog control register")},
                 "the image fw.txt has bytes where the board's part has no "
                 "flash (what lives there: \"the watchdog control register\"); "
                 "build it for this part, or name the board's part with "
                 "--part"),
      surveyCase("UnknownPart", kStatusUnexpected,
                 {checkFailed(kVandrelCheckImageRefused,
                              "bslMachineTaskStep: partKnown", 0),
                  imageRefused(kVandrelImageUnknownPart, kImage, 0)},
                 "the registry names an MCU part that the library does not "
                 "know (NxDeviceTree/arm-io/mcu0/part)"),
      surveyCase("NothingToWrite", kStatusNoImage,
                 {checkFailed(kVandrelCheckImageRefused,
                              "bslMachineTaskStep: imageBytes != 0", 0),
                  imageRefused(kVandrelImageEmpty, kImage, 0)},
                 "the image fw.txt holds no byte to write (no data line after "
                 "an \"@\" line)"),
      surveyCase("NulByte", kStatusUnexpected,
                 surveyRefusal(kVandrelImageNulByte, 3),
                 "the image fw.txt is malformed: line 3 holds a NUL byte"),
      surveyCase("ByteOrderMark", kStatusUnexpected,
                 surveyRefusal(kVandrelImageByteOrderMark, 1),
                 "the image fw.txt is malformed: line 1 starts with a UTF-8 "
                 "byte order mark (BOM); save the file without it"),
      surveyCase("UnknownLine", kStatusUnexpected,
                 surveyRefusal(kVandrelImageMalformed, 4, 0, 0, "zz"),
                 "the image fw.txt is malformed: line 4: \"zz\" is neither an "
                 "address line (\"@\" and 1 to 4 hex digits), a data line nor "
                 "the closing \"q\""),
      surveyCase("BadAddress", kStatusUnexpected,
                 surveyRefusal(kVandrelImageBadAddress, 1, 0, 0, "@10000"),
                 "the image fw.txt is malformed: line 1: \"@10000\" is not an "
                 "address line (\"@\" and 1 to 4 hex digits, 0000-FFFF)"),
      surveyCase("BadValue", kStatusUnexpected,
                 surveyRefusal(kVandrelImageBadValue, 2, 0, 0, "4O"),
                 "the image fw.txt is malformed: line 2: \"4O\" is not a hex "
                 "byte value (one or two hex digits)"),
      surveyCase("ValueOverFF", kStatusUnexpected,
                 surveyRefusal(kVandrelImageValueOverFF, 2, 0, 0, "100"),
                 "the image fw.txt is malformed: line 2: \"100\" has more than "
                 "two hex digits (a byte is 00 to FF)"),
      surveyCase("EmptyFile", kStatusUnexpected,
                 surveyRefusal(kVandrelImageNoEnd, 0),
                 "the image fw.txt is malformed: the file is empty"),
      surveyCase("NoEnd", kStatusUnexpected,
                 surveyRefusal(kVandrelImageNoEnd, 9),
                 "the image fw.txt is malformed: the file ends after line 9 "
                 "without its closing \"q\" line (a truncated or unfinished "
                 "copy?)"),
      surveyCase("TooLarge", kStatusBadLength,
                 surveyRefusal(kVandrelImageTooLarge, 0, 16 << 20, 17 << 20),
                 "the image fw.txt cannot be taken: the file holds more than "
                 "16777216 bytes, more than any image of the MCU"),
  };
  all.insert(all.end(), surveyed.begin(), surveyed.end());
  return all;
}

CallFacts factsOf(const Case &c) {
  CallFacts facts{c.imageGiven, kDevice, "/reg", c.imagePath, c.devicePath};
  facts.lines = c.lines;
  facts.chip = c.chip;
  return facts;
}

class FinalLine : public testing::TestWithParam<Case> {};

TEST_P(FinalLine, NamesTheStatusTheStepAndTheCause) {
  const Case &c = GetParam();
  JobTracker job;
  feedRun(job, c.status, c.step, c.sent, c.closeFails, kImage, c.registered,
          c.survey);
  const CallFacts facts = factsOf(c);
  EXPECT_EQ(job.failedStep(), c.step);
  const std::string &hint = c.hint;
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
  const auto sync = checkFailed(kVandrelCheckTimeout,
                                "EstablishSync: numBytes != 0", 2, 0x18);
  const auto ack =
      checkFailed(kVandrelCheckTimeout, "WaitForAck: numBytes != 0", 2, 0x18);
  const struct {
    std::vector<OwnedEvent> sent;
    std::string state;
  } cases[] = {
      {{sync, passed(kStepCheck, 2)},
       "the MCU's flash was not touched: the erase command was never sent"},
      {{frameSent(kMassEraseFrame, 2), ack, passed(kStepCheck, 2)},
       "the MCU's flash may be erased: flash it again"},
  };
  for (const auto &c : cases) {
    JobTracker job;
    feedRun(job, kStatusTimeout, kStateMassErase, c.sent, false);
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
    JobTracker job;
    feedRun(job, c.status, c.step, c.sent, c.closeFails, kImage, c.registered,
            c.survey);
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
