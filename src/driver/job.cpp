// SPDX-License-Identifier: MIT
// The flash job: its process-wide state, the registration of its two paths,
// and the state machine that performs one state per step.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "driver/job.h"

#include "Vandrel.h"
#include "bsl/bsl_protocol.h"
#include "common/unique_stream.h"
#include "driver/board_state.h"
#include "driver/calibration_keeper.h"
#include "image/bytes_transfer.h"
#include "image/chunk_table.h"
#include "image/image_survey.h"
#include "image/transfer.h"
#include "platform/board_part.h"
#include "serial/serial_port.h"
#include "util/bound_data.h"
#include "util/check.h"
#include "util/events.h"
#include "util/export.h"

VANDREL_EXPORT_DATA(int gSerialPortFileDescriptor) = 0;
VANDREL_EXPORT_DATA(char gSerialPortPath[200]) = {};
VANDREL_EXPORT_DATA(char applicationFilename[200]) = {};
VANDREL_EXPORT_DATA(int gState) = 0;

namespace vandrel::driver {

using PathBuffer = char[200];
VANDREL_BOUND_DATA(int, gSerialPortFileDescriptor, ownSerialPortFileDescriptor,
                   boundPortDescriptor)
VANDREL_BOUND_DATA(PathBuffer, gSerialPortPath, ownSerialPortPath,
                   boundPortPath)
VANDREL_BOUND_DATA(PathBuffer, applicationFilename, ownApplicationFilename,
                   boundImageFile)
VANDREL_BOUND_DATA(int, gState, ownState, boundState)

}  // namespace vandrel::driver

// The functions below name the job's variables as the interface does, through
// local references to the objects that the library uses for them: the logged
// checks show those names.

namespace {

// The image text that this job's survey read at state 0, held until the job
// ends: state 7 writes it, so that what was erased for is what is written,
// whatever happens to the file meanwhile. None outside a surveyed job.
std::optional<std::string> gSurveyedImage;

// The caller's image of bytes, in place of the registered file, for the
// runs of VandrelFlashImage; null otherwise.
const vandrel::image::ImageBytes *gHandedImage = nullptr;
const char *gHandedName = nullptr;

vandrel::image::ImageBytes &surveyed();

// The chip id that state 5 expects, the board part's, set by the survey.
uint32_t gJobChipId = 0xF237;

// State 7: the surveyed text, or, in a job that did not start at state 0,
// the registered file as it is now; or the handed image's bytes.
int sendApplication(int fd) {
  if (gHandedImage != nullptr) {
    const int status =
        vandrel::image::transferImageBytes(fd, surveyed(), 8, 82);
    if (status == kStatusSuccess) {
      vandrel::driver::recordWrittenImage(surveyed());
    }
    return status;
  }
  const char *applicationFilename = vandrel::driver::boundImageFile();
  if (!gSurveyedImage) {
    return transferMSP430TXTFile(fd, applicationFilename, 0, 0, 0xFFFF, 8, 82);
  }
  const int status = vandrel::image::transferImageText(fd, *gSurveyedImage, 0,
                                                       0, 0xFFFF, 8, 82);
  if (status == kStatusSuccess) vandrel::driver::recordWrittenImage(surveyed());
  return status;
}

// State 2 keeps information segment A: it unlocks first, identifies the
// part, keeps a copy and erases main memory alone. The mass erase of the
// old order would cost every chip its factory calibration (a 2.0x loader
// clears LOCKA at entry). A job stepped without state 0 has no survey and
// erases as for an image of main memory only.
int eraseKeepingCalibration(int fd) {
  static const vandrel::image::ImageBytes kNoImage;
  return vandrel::driver::keepCalibrationAndErase(
      fd, gSurveyedImage || gHandedImage != nullptr ? surveyed() : kNoImage);
}

// Marks a state without a progress report of its own.
constexpr int kNoProgress = -1;

using Operation = int (*)(int fd);

// One row per state, in the order the states run. Every operation gets the
// port's descriptor as it stands in gSerialPortFileDescriptor when it runs.
struct JobState {
  int state;
  const char *name;
  const char *openingLine;     // null: nothing logged before the operation
  bool opensPort;              // state 0 opens the port before its operation
  Operation operation;         // null: the final state, nothing to do
  const char *completionLine;  // null: nothing logged on success
  int progress;                // kNoProgress: the operation reports its own
};

constexpr JobState kJobStates[] = {
    {kStateOpenPort, "kStateOpenPort", "Finding serial port...", true,
     [](int fd) { return ReleaseLines(fd); }, nullptr, 1},
    {kStateEnterBsl, "kStateEnterBsl", "Entering BSL mode...", false,
     [](int fd) { return EnterBslMode(fd); },
     "Entered BSL mode successfully!\n", 2},
    {kStateMassErase, "kStateMassErase", "Mass Erasing...", false,
     eraseKeepingCalibration, "Success!\n", 3},
    // Done already when state 2 unlocked the loader and raised the speed.
    {kStateUnlock, "kStateUnlock", "Unlocking...", false,
     [](int fd) {
       return vandrel::driver::unlockedByKeeping() ? kStatusSuccess
                                                   : SendPassword(fd);
     },
     "Success!\n", 4},
    {kStateChangeBaudRate, "kStateChangeBaudRate",
     "Changing baud rate TO 38400...", false,
     [](int fd) {
       return vandrel::driver::fastByKeeping() ? kStatusSuccess
                                               : ChangeBaudRate(fd, 38400);
     },
     "Success!\n", 5},
    // Checked already, before the erase, when state 2 unlocked the loader;
    // the chip id of the board's part: 0xF237 unless the registry names a
    // part of another family.
    {kStateCheckChipId, "kStateCheckChipId", "Checking Chip ID...", false,
     [](int fd) {
       return vandrel::driver::partCheckedByKeeping()
                  ? kStatusSuccess
                  : CheckChipId(fd, gJobChipId);
     },
     "Success!\n", 6},
    {kStateCheckBslVersion, "kStateCheckBslVersion", "Checking BSL Version...",
     false,
     [](int fd) {
       return vandrel::driver::partCheckedByKeeping()
                  ? kStatusSuccess
                  : CheckBslVersion(fd, 0x0202);
     },
     "Success!\n", 7},
    // The whole 16-bit address space; the transfer reports 8 up to 90.
    {kStateSendApplication, "kStateSendApplication", "Sending Application...\n",
     false, sendApplication, "Success!\n", kNoProgress},
    {kStateLeaveBsl, "kStateLeaveBsl", "Leaving BSL mode...", false,
     [](int fd) { return LeaveBslMode(fd); }, "Success!\n", 90},
    {kStateCalibrateDco, "kStateCalibrateDco", "Calibrating DCO...", false,
     [](int fd) { return CalibrateDCO(fd); }, "Success!\n", 99},
    {kStateDone, "kStateDone", nullptr, false, nullptr, nullptr, 100},
};

static_assert(std::size(kJobStates) == kStateDone + 1);

constexpr bool tableFollowsStateOrder() {
  for (size_t i = 0; i < std::size(kJobStates); ++i) {
    if (kJobStates[i].state != static_cast<int>(i)) return false;
  }
  return true;
}
static_assert(tableFollowsStateOrder(), "row i must describe state i");

// The loader addresses 16 bits: a byte at 0x10000 or above would land at
// its low 16 bits, on the MCU's registers, or nowhere.
constexpr uint64_t kAddressSpaceEnd = 0x10000;

// Checks of the step's helpers carry the exported function's name.
#define STEP_CHECK(condition)                             \
  ::vandrel::checkCondition(static_cast<bool>(condition), \
                            "bslMachineTaskStep", __LINE__, #condition)

// Reads the registered image whole, with the transfer's own reader, before
// the port opens: an image that cannot be written whole must not cost the
// MCU its firmware through the erase that comes first. Refused are what the
// transfer would refuse (with the transfer's status), an image without a
// byte (kStatusNoImage: there is nothing to flash), and bytes outside the
// 16-bit address space or given twice (kStatusUnexpected: the transfer would
// send them elsewhere, or program a word twice, which flash may refuse
// half-way). An accepted image's text is kept for state 7, its bytes for
// the read-back of Vandrel_verified.
vandrel::image::ImageBytes &surveyed() {
  static vandrel::image::ImageBytes bytes;
  return bytes;
}

// At most this many refused runs are logged one by one; an image built for
// another part can have hundreds.
constexpr size_t kRefusalLines = 8;

// The loader writes wherever it is told: into the watchdog (a reset in the
// middle of the job), the clock registers (its own UART off speed), its own
// stack, or addresses that are no memory. Only information memory and main
// flash of the board's part are taken.
int checkImageInFlash(const char *imageName) {
  const vandrel::platform::BoardPart board = vandrel::platform::boardPart();
  const bool partKnown = board.part != nullptr;
  if (!STEP_CHECK(partKnown)) {
    logMessage(
        "Unknown part \"%s\" in the registry (property part of "
        "NxDeviceTree:/arm-io/mcu0); known parts: %s\n",
        board.named.c_str(), vandrel::parts::partNames().c_str());
    vandrel::events::imageRefused(kVandrelImageUnknownPart, imageName, 0, 0, 0);
    return kStatusUnexpected;
  }
  gJobChipId = board.part->chipId;
  vandrel::driver::expectChipId(gJobChipId);
  std::vector<vandrel::parts::AddressRange> runs;
  for (const auto &range : surveyed().ranges()) {
    runs.push_back({range.first, range.end - 1});
  }
  const std::vector<vandrel::parts::MemoryRefusal> outside =
      vandrel::parts::refuseOutsideFlash(*board.part, runs);
  for (size_t i = 0; i < outside.size() && i < kRefusalLines; ++i) {
    logMessage("Image refused: %s\n",
               vandrel::parts::describe(outside[i]).c_str());
  }
  if (outside.size() > kRefusalLines) {
    logMessage("Image refused: %zu more ranges outside the %s's flash\n",
               outside.size() - kRefusalLines, board.part->name);
  }
  const bool imageInFlash = outside.empty();
  if (!STEP_CHECK(imageInFlash)) {
    if (vandrel::events::wanted()) {
      VandrelEvent event = vandrel::events::make(kVandrelEventImageRefused);
      event.reason = kVandrelImageOutsideFlash;
      event.text = imageName;
      event.limit = outside.front().range.first;
      event.value = outside.front().range.last;
      event.detail = outside.front().what.c_str();
      vandrel::events::send(event);
    }
    return kStatusUnexpected;
  }
  return kStatusSuccess;
}

// The key at 0xFFDE that makes the loader refuse to start.
bool disablesLoader(const vandrel::image::ImageBytes &bytes) {
  return bytes.given(vandrel::bsl::kKeyAddress) &&
         bytes.given(vandrel::bsl::kKeyAddress + 1) &&
         bytes.at(vandrel::bsl::kKeyAddress) ==
             LOBYTE(vandrel::bsl::kKeyDisablesLoader) &&
         bytes.at(vandrel::bsl::kKeyAddress + 1) ==
             HIBYTE(vandrel::bsl::kKeyDisablesLoader);
}

// A boot-time caller may mean it, so it is said, not refused: the caller
// who did not mean it can still stop before the erase.
void warnIfLoaderDisabled(bool disables) {
  if (!disables) return;
  logMessage(
      "Warning: the image sets the loader's key at 0xFFDE to 0xAA55: after "
      "the next reset the bootstrap loader no longer starts, and the MCU "
      "cannot be flashed this way again\n");
}

// Segment A holds the chip's own calibration; an image's bytes there are
// another chip's or none, unless the caller says it means them.
int checkSegmentA(const char *imageName) {
  int64_t firstInSegmentA = -1;
  for (uint32_t a = vandrel::driver::kSegmentAFirst;
       a < vandrel::driver::kSegmentAEnd && firstInSegmentA < 0; ++a) {
    if (surveyed().given(a)) firstInSegmentA = a;
  }
  const bool keepsSegmentA =
      firstInSegmentA < 0 || vandrel::driver::imageMayWriteSegmentA();
  if (!STEP_CHECK(keepsSegmentA)) {
    logMessage(
        "the image writes information segment A (0x10C0-0x10FF), the "
        "MCU's factory calibration, at 0x%04X: refused\n",
        static_cast<unsigned>(firstInSegmentA));
    vandrel::events::imageRefused(kVandrelImageWritesSegmentA, imageName, 0, 0,
                                  firstInSegmentA);
    return kStatusUnexpected;
  }
  return kStatusSuccess;
}

// The handed image was read and refused by its own reader; only an image
// without a byte is left to refuse.
int checkHandedImage() {
  surveyed() = *gHandedImage;
  const uint64_t imageBytes = gHandedImage->count();
  if (!STEP_CHECK(imageBytes != 0)) {
    vandrel::events::imageRefused(kVandrelImageEmpty, gHandedName, 0, 0, 0);
    return kStatusNoImage;
  }
  const int memoryStatus = checkImageInFlash(gHandedName);
  if (memoryStatus != kStatusSuccess) return memoryStatus;
  const int segmentAStatus = checkSegmentA(gHandedName);
  if (segmentAStatus != kStatusSuccess) return segmentAStatus;
  warnIfLoaderDisabled(disablesLoader(*gHandedImage));
  return kStatusSuccess;
}

int checkImageBeforePort() {
  using vandrel::events::imageRefused;
  const char *applicationFilename = vandrel::driver::boundImageFile();
  gSurveyedImage.reset();
  if (gHandedImage != nullptr) return checkHandedImage();
  vandrel::image::ImageSurvey image =
      vandrel::image::surveyImage(applicationFilename, &surveyed());
  const int imageStatus = image.status;
  if (!STEP_CHECK(imageStatus == kStatusSuccess)) {
    vandrel::image::reportRefusal(image.refusal, imageStatus,
                                  applicationFilename);
    return imageStatus;
  }
  const uint64_t imageEnd = image.end;
  if (!STEP_CHECK(imageEnd <= kAddressSpaceEnd)) {
    imageRefused(kVandrelImageBeyondAddressSpace, applicationFilename, 0,
                 kAddressSpaceEnd, static_cast<int64_t>(imageEnd));
    return kStatusUnexpected;
  }
  const bool sectionsOverlap = image.overlapping;
  if (!STEP_CHECK(!sectionsOverlap)) {
    imageRefused(kVandrelImageOverlap, applicationFilename, 0, 0,
                 image.overlapAt);
    return kStatusUnexpected;
  }
  const int memoryStatus = checkImageInFlash(applicationFilename);
  if (memoryStatus != kStatusSuccess) return memoryStatus;
  const uint64_t imageBytes = image.bytes;
  if (!STEP_CHECK(imageBytes != 0)) {
    imageRefused(kVandrelImageEmpty, applicationFilename, 0, 0, 0);
    return kStatusNoImage;
  }
  const int segmentAStatus = checkSegmentA(applicationFilename);
  if (segmentAStatus != kStatusSuccess) return segmentAStatus;
  warnIfLoaderDisabled(image.disablesLoader);
  gSurveyedImage = std::move(image.text);
  return kStatusSuccess;
}

// The end of a job with a failure or after the final state: the port is
// closed exactly once, and the variable then says "no port" (-1), whatever
// number the port had.
int closeJobPort(int status) {
  int &gSerialPortFileDescriptor = vandrel::driver::boundPortDescriptor();
  if (vandrel::serial::portOwned(gSerialPortFileDescriptor)) {
    const int val = CloseSerialPort(gSerialPortFileDescriptor);
    if (!STEP_CHECK(val == 0)) {
      // The job is over and nobody retries the close: let go of the port.
      vandrel::serial::releasePortAfterFailedClose(gSerialPortFileDescriptor);
      gSerialPortFileDescriptor = -1;
      return kStatusDeviceError;
    }
    gSerialPortFileDescriptor = -1;
    logMessage("Port closed.\n");
  }
  return status;
}

void reportStep(int kind, int state, int status) {
  if (!vandrel::events::wanted()) return;
  VandrelEvent event = vandrel::events::make(kind);
  event.state = state;
  event.status = status;
  vandrel::events::send(event);
}

int performStep();

}  // namespace

VANDREL_EXPORT int ensureValidOpenableFile(const char *path) {
  struct stat info;
  if (path == nullptr || stat(path, &info) != 0) return 0;
  // Devices, directories, pipes and sockets are refused before any open: an
  // open of a tty or a FIFO could block or change the device.
  if ((info.st_mode & S_IFMT) != S_IFREG) return 0;
  return vandrel::UniqueStream::openFile(path, "r") ? 1 : 0;
}

VANDREL_EXPORT int registerDevicePath(const char *path) {
  // Nothing is stored for no path: the one registered before stays.
  if (!VANDREL_CHECK(path != NULL)) return 0;
  char(&gSerialPortPath)[200] = vandrel::driver::boundPortPath();
  const size_t length = strnlen(path, sizeof(gSerialPortPath) - 1);
  memset(gSerialPortPath, 0, sizeof(gSerialPortPath));
  memcpy(gSerialPortPath, path, length);
  return 1;
}

VANDREL_EXPORT int registerFilename(const char *name) {
  if (!VANDREL_CHECK(name != NULL)) return 0;
  char(&applicationFilename)[200] = vandrel::driver::boundImageFile();
  const auto refuseLength = [name] {
    vandrel::events::imageRefused(
        kVandrelImagePathTooLong, name, 0,
        static_cast<int64_t>(sizeof(applicationFilename) - 1),
        static_cast<int64_t>(strlen(name)));
    return 0;
  };
  if (!VANDREL_CHECK(strlen(name) <= sizeof(applicationFilename))) {
    return refuseLength();
  }
  // A name of exactly 200 characters would fill the buffer with no room for
  // its terminator, and every later reader would run past the end. It is
  // refused like a longer one, and the logged check states the condition
  // that really has to hold.
  if (!VANDREL_CHECK(strlen(name) < sizeof(applicationFilename))) {
    return refuseLength();
  }

  // With its terminator: the length was checked against the buffer above.
  memset(applicationFilename, 0, sizeof(applicationFilename));
  memcpy(applicationFilename, name, strlen(name) + 1);
  errno = 0;
  if (ensureValidOpenableFile(applicationFilename)) {
    logMessage("Using Application File: \"%s\"\n", applicationFilename);
    if (vandrel::events::wanted()) {
      VandrelEvent event = vandrel::events::make(kVandrelEventImageChosen);
      event.text = applicationFilename;
      vandrel::events::send(event);
    }
    return 1;
  }
  // Out of descriptors, the file is not missing: said before the fixed line.
  if (errno == EMFILE || errno == ENFILE) {
    const int error = errno;
    logMessage("Error opening \"%s\" - %s(%d).\n", applicationFilename,
               strerror(error), error);
  }
  logMessage("Can't open file \"%s\" - Exiting.\n", applicationFilename);
  vandrel::events::imageRefused(kVandrelImageUnusable, applicationFilename, 0,
                                0, 0);
  return 0;
}

VANDREL_EXPORT void bslMachineInit(void) {
  vandrel::driver::boundState() = kStateOpenPort;
  gJobChipId = vandrel::parts::defaultPart().chipId;
  vandrel::driver::expectChipId(gJobChipId);
  vandrel::image::boundChunkIdx() = -1;
  gSurveyedImage.reset();
  vandrel::driver::resetKeeping();
}

VANDREL_EXPORT int bslMachineTaskStep(void) {
  const int step = vandrel::driver::boundState();
  vandrel::events::setStep(step);
  reportStep(kVandrelEventStepBegun, step, kStatusSuccess);
  const int status = performStep();
  reportStep(kVandrelEventStepEnded, step, status);
  vandrel::events::setStep(-1);
  return status;
}

namespace {

int performStep() {
  int &gState = vandrel::driver::boundState();
  int &gSerialPortFileDescriptor = vandrel::driver::boundPortDescriptor();
  const char *gSerialPortPath = vandrel::driver::boundPortPath();
  // gState is exported, so anything may have written it. A value that names
  // no state runs nothing (no line, no operation, no progress, no close) and
  // ends the job: returning 0 would make the entry step forever.
  if (!STEP_CHECK(gState >= kStateOpenPort && gState <= kStateDone)) {
    return kStatusUnexpected;
  }
  const JobState &row = kJobStates[gState];

  int status;
  if (row.operation == nullptr) {
    reportProgress(row.progress);
    status = kStatusDone;
  } else {
    if (row.opensPort) {
      // Nothing is logged, reported or opened for a refused image, and the
      // job stays at this state, as after a port that does not open.
      const int imageStatus = checkImageBeforePort();
      if (imageStatus != kStatusSuccess) return imageStatus;
    }
    // Every later state works on the port that state 0 opened. Without one
    // (a caller set gState, or stepped again after the job ended) the number
    // in gSerialPortFileDescriptor is nobody's port, perhaps a file the
    // caller has opened since: nothing is written to it, nothing closed, and
    // the job stays where it is.
    const bool portOpen = vandrel::serial::portOwned(gSerialPortFileDescriptor);
    if (!row.opensPort && !STEP_CHECK(portOpen)) return kStatusNoPort;
    if (row.openingLine != nullptr) logMessage(row.openingLine);
    if (row.opensPort) {
      gSerialPortFileDescriptor = OpenSerialPort(gSerialPortPath);
      // OpenSerialPort has logged why; there is no port to close, and the
      // job stays at this state.
      if (gSerialPortFileDescriptor == -1) return kStatusNoPort;
      logMessage("using %s\n", gSerialPortPath);
      if (vandrel::events::wanted()) {
        VandrelEvent event = vandrel::events::make(kVandrelEventPortOpened);
        event.text = gSerialPortPath;
        vandrel::events::send(event);
      }
    }
    status = row.operation(gSerialPortFileDescriptor);
    if (!STEP_CHECK(status == kStatusSuccess)) {
      // The failure is logged; the state still advances and reports.
    } else if (row.completionLine != nullptr) {
      logMessage(row.completionLine);
    }
    gState = row.state + 1;
    if (row.progress != kNoProgress) reportProgress(row.progress);
  }

  if (status == kStatusSuccess) return status;
  gSurveyedImage.reset();
  return closeJobPort(status);
}

}  // namespace

namespace vandrel::driver {

const image::ImageBytes &surveyedImage() { return surveyed(); }

void handImage(const image::ImageBytes *image, const char *name) {
  gHandedImage = image;
  gHandedName = name;
}

int endJob() {
  gSurveyedImage.reset();
  return closeJobPort(kStatusSuccess);
}

}  // namespace vandrel::driver
