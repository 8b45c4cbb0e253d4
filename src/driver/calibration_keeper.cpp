// SPDX-License-Identifier: MIT
#include "driver/calibration_keeper.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "Vandrel.h"
#include "bsl/turnaround.h"
#include "driver/board_state.h"
#include "util/check.h"
#include "util/events.h"
#include "util/export.h"
#include "vandrel_config.h"

namespace vandrel::driver {
namespace {

// A read of the loader's answer; what is heard starts the turnaround that
// the next frame keeps.
int readFromLoader(int fd, uint8_t *buffer, int count) {
  const int got = BlockingRead(fd, buffer, count);
  if (got > 0) bsl::heardLoader();
  return got;
}

constexpr uint8_t kRxPassword = 0x10;
constexpr uint8_t kEraseSegment = 0x16;
constexpr uint8_t kTxBslVersion = 0x1E;
constexpr uint8_t kNak = 0xA0;
constexpr uint8_t kAck = 0x90;
constexpr uint8_t kDataHead = 0x80;
constexpr uint8_t kTxDataBlock = 0x14;
// Erase segment's control word (LH the key 0xA5): 0x04 erases all of main
// memory, as hardware-proven hosts erase "main"; 0x02 the one segment that
// holds the address.
constexpr uint32_t kEraseMainWord = 0xA504;
constexpr uint32_t kEraseOneWord = 0xA502;
constexpr uint32_t kMainAddress = 0xFFFE;
constexpr uint32_t kInfoFirst = 0x1000;
constexpr uint32_t kInfoSegment = 64;
constexpr uint32_t kIdentityAddress = 0x0FF0;
constexpr uint32_t kVectorTable = 0xFFE0;
// The board part's chip id, which the job sets from the part table before
// the port opens (0xF237 for the F23x0 family unless the registry names
// another part).
uint32_t gExpectedChipId = 0xF237;
constexpr uint32_t kExpectedVersion = 0x0202;
constexpr int kFastBaudRate = 38400;

struct JobOptions {
  std::optional<Password> password;
  bool keptCopyBelongs = false;
  bool imageMayWriteSegmentA = false;
};
JobOptions gOptions;

bool gUnlocked = false;
bool gFast = false;
bool gPartChecked = false;

void sendEvent(int kind, int reason, int status, int64_t value,
               const std::string &text) {
  if (!events::wanted()) return;
  VandrelEvent event = events::make(kind);
  event.reason = reason;
  event.status = status;
  event.value = value;
  event.text = text.empty() ? nullptr : text.c_str();
  events::send(event);
}

void segmentAEvent(int outcome, bool valid, const std::string &device) {
  sendEvent(kVandrelEventSegmentA, outcome, 0, valid ? 1 : 0,
            statePath(device));
}

const char *sourceName(int source) {
  switch (source) {
    case kVandrelPasswordRecorded:
      return "recorded";
    case kVandrelPasswordGiven:
      return "given";
    default:
      return "blank chip's (32 x 0xFF)";
  }
}

// A loader that answers TX BSL version, which needs no password on the
// loaders that have it, is older than 2.00: not the part this job is for.
// 2.xx loaders refuse the unknown command with 0xA0, which erases nothing.
int refuseOldLoader(int fd) {
  const events::CommandScope scope(kTxBslVersion, 0);
  int status = SendMessage(fd, kTxBslVersion, 0, 0, nullptr, 0);
  if (status != kStatusSuccess) return VANDREL_PASS_STATUS(status);
  uint8_t answer = 0;
  const int got = readFromLoader(fd, &answer, 1);
  if (got == 1 && answer == kNak) return kStatusSuccess;
  if (got != 1) {
    logMessage(
        "the loader gave no answer to TX BSL version; nothing was "
        "erased\n");
    return got == 0 ? kStatusTimeout : kStatusIoError;
  }
  // Its data frame: the rest of the 16 identity bytes and the checksum.
  uint8_t rest[21];
  readFromLoader(fd, rest, static_cast<int>(sizeof rest));
  logMessage(
      "the loader answers TX BSL version, which only loaders before "
      "2.00 know: not the 2.xx part this job is for; nothing was "
      "erased\n");
  sendEvent(kVandrelEventWrongDevice, 1, kStatusWrongDevice, 0x0100,
            std::string());
  return kStatusWrongDevice;
}

// What the loader made of the password.
enum class Verdict { kTaken, kRefused, kUnknown };

// How often a frame the loader refused is sent before its refusal counts.
constexpr int kFrameTries = 3;

// The first byte of the loader's answer: 0xA0 is a refusal; `due` the
// answer that goes on (0x90 for an acknowledgement, 0x80 for a data frame).
Verdict firstByte(int fd, uint8_t due, uint8_t &byte, int &status) {
  const int got = readFromLoader(fd, &byte, 1);
  if (got == 1 && byte == kNak) return Verdict::kRefused;
  if (got == 1 && byte == due) return Verdict::kTaken;
  status = got == 0  ? kStatusTimeout
           : got < 0 ? kStatusIoError
                     : kStatusUnexpected;
  return Verdict::kUnknown;
}

// Sends the password and confirms it with a protected read, the identity
// word: a 2.0x loader acknowledges a wrong one as well, and has then erased
// the flash. Only 0xA0 where the acknowledgement or the read's data frame
// was due is a refusal; silence or a garbled answer tells nothing of the
// password, and the job then ends without erasing anything itself.
Verdict tryPassword(int fd, const Password &password, int &status) {
  status = kStatusUnexpected;
  uint8_t byte = 0;
  // A 2.0x loader acknowledges every well-formed password, right or wrong
  // (SLAU319, "BSL protection"), so a 0xA0 to the password frame itself is
  // the frame refused (a byte lost or garbled on the line): nothing was
  // judged or erased, and the frame goes again. Only a loader that keeps
  // refusing it is taken to refuse the password.
  Verdict ack = Verdict::kUnknown;
  for (int attempt = 0; attempt < kFrameTries; ++attempt) {
    const events::CommandScope scope(kRxPassword, 0xFFFF);
    status = SendMessage(fd, kRxPassword, 0xFFFF, 0xFFFF, password.data(),
                         password.size());
    if (status != kStatusSuccess) return Verdict::kUnknown;
    ack = firstByte(fd, kAck, byte, status);
    if (ack != Verdict::kRefused) break;
  }
  if (ack != Verdict::kTaken) return ack;
  // The confirming read: a locked loader refuses it every time, a garbled
  // frame once; reading the identity changes nothing, so it goes again too.
  for (int attempt = 0; attempt < kFrameTries; ++attempt) {
    const events::CommandScope scope(kTxDataBlock, kIdentityAddress);
    status = SendMessage(fd, kTxDataBlock, kIdentityAddress, 2, nullptr, 0);
    if (status != kStatusSuccess) return Verdict::kUnknown;
    const Verdict head = firstByte(fd, kDataHead, byte, status);
    if (head == Verdict::kRefused) continue;
    if (head != Verdict::kTaken) return head;
    // 80 00 02 02, the two bytes, the checksum.
    uint8_t frame[8] = {kDataHead};
    const int got =
        readFromLoader(fd, frame + 1, static_cast<int>(sizeof frame - 1));
    if (got != static_cast<int>(sizeof frame - 1)) {
      status = got == 0 ? kStatusTimeout : kStatusBadLength;
      return Verdict::kUnknown;
    }
    status = ValidatePacket(frame, sizeof frame);
    return status == kStatusSuccess ? Verdict::kTaken : Verdict::kUnknown;
  }
  return Verdict::kRefused;
}

// The part and loader this job writes, before anything is erased where the
// password was known.
int checkPart(int fd) {
  int status = CheckChipId(fd, gExpectedChipId);
  if (status == kStatusWrongDevice) {
    logMessage("the chip id is not 0x%04X: another part is connected\n",
               gExpectedChipId);
  }
  if (status == kStatusSuccess) status = CheckBslVersion(fd, kExpectedVersion);
  return VANDREL_PASS_STATUS(status);
}

int eraseSegmentCommand(int fd, uint32_t address, uint32_t controlWord) {
  const events::CommandScope scope(kEraseSegment, address);
  int status = SendMessage(fd, kEraseSegment, address, controlWord, nullptr, 0);
  if (status == kStatusSuccess) status = WaitForAck(fd);
  return VANDREL_PASS_STATUS(status);
}

bool writesAny(const image::ImageBytes &image, uint32_t first, uint32_t end) {
  for (uint32_t a = first; a < end; ++a)
    if (image.given(a)) return true;
  return false;
}

// Main memory, and of information memory the segments the image writes:
// B to D always as the image asks, A only where the caller allowed it.
int eraseForImage(int fd, const image::ImageBytes &image,
                  const std::function<void()> &mainErased) {
  int status = eraseSegmentCommand(fd, kMainAddress, kEraseMainWord);
  if (status == kStatusSuccess) mainErased();
  for (uint32_t s = kInfoFirst; status == kStatusSuccess && s < kSegmentAEnd;
       s += kInfoSegment) {
    if (writesAny(image, s, s + kInfoSegment)) {
      status = eraseSegmentCommand(fd, s, kEraseOneWord);
    }
  }
  return VANDREL_PASS_STATUS(status);
}

int readSegmentA(int fd, SegmentA &segment) {
  return VANDREL_PASS_STATUS(
      ReadMemory(fd, kSegmentAFirst, segment.size(), segment.data()));
}

int writeBack(int fd, const SegmentA &copy) {
  int status =
      SendData(fd, kSegmentAFirst, copy.data(), static_cast<int>(copy.size()));
  SegmentA readBack{};
  if (status == kStatusSuccess) status = readSegmentA(fd, readBack);
  if (status == kStatusSuccess && readBack != copy) {
    logMessage(
        "the written-back copy of information segment A reads back "
        "different\n");
    status = kStatusMismatch;
  }
  return VANDREL_PASS_STATUS(status);
}

bool save(const std::string &device, const BoardState &state) {
  std::string problem;
  if (saveState(device, state, problem)) return true;
  logMessage("cannot keep the board's state record: %s\n", problem.c_str());
  return false;
}

}  // namespace

void resetKeeping() {
  gUnlocked = false;
  gFast = false;
  gPartChecked = false;
}

bool unlockedByKeeping() { return gUnlocked; }
bool fastByKeeping() { return gFast; }
bool partCheckedByKeeping() { return gPartChecked; }
bool imageMayWriteSegmentA() { return gOptions.imageMayWriteSegmentA; }

void expectChipId(uint32_t chipId) { gExpectedChipId = chipId; }

int keepCalibrationAndErase(int fd, const image::ImageBytes &image) {
  const std::string device = gSerialPortPath;
  int status = refuseOldLoader(fd);
  if (status != kStatusSuccess) return VANDREL_PASS_STATUS(status);

  std::string problem;
  const std::optional<BoardState> recorded = loadState(device, problem);
  if (!problem.empty()) logMessage("%s; taken as no record\n", problem.c_str());
  BoardState state = recorded.value_or(BoardState{});
  int source = kVandrelPasswordErased;
  Password password = kErasedPassword;
  if (gOptions.password) {
    source = kVandrelPasswordGiven;
    password = *gOptions.password;
  } else if (recorded) {
    source = kVandrelPasswordRecorded;
    password = recorded->password;
  }

  // One try: on a 2.0x loader a wrong password erases what a mass erase
  // would, so there is no second one to make.
  const Verdict verdict = tryPassword(fd, password, status);
  const bool erasedByLoader = verdict == Verdict::kRefused;
  sendEvent(kVandrelEventPasswordTried, source,
            erasedByLoader ? kStatusUnexpected : status, 0, std::string());
  if (verdict == Verdict::kUnknown) {
    logMessage(
        "the loader's answer to the password was lost or garbled; "
        "nothing was erased by this job\n");
    return VANDREL_PASS_STATUS(status);
  }
  const bool refusalExplained = erasedByLoader &&
                                source == kVandrelPasswordRecorded &&
                                recorded->changing;
  if (erasedByLoader) {
    logMessage(
        "the MCU refused the %s password: its loader erases main and "
        "information memory, the factory calibration (information "
        "segment A) included\n",
        sourceName(source));
    // With the key at 0xFFDE at 0x0000 the refusal erased nothing; the mass
    // erase makes the chip blank either way, and 32 x 0xFF its password.
    status = MassErase(fd);
    if (status == kStatusSuccess &&
        tryPassword(fd, kErasedPassword, status) == Verdict::kRefused) {
      status = kStatusUnexpected;
    }
    state.password = kErasedPassword;
    // A job of this board that was cut short while it changed the MCU's
    // password explains the refusal: the chip is the one the copy came
    // from. Otherwise it may be another.
    if (!gOptions.keptCopyBelongs && !refusalExplained) {
      state.copyDoubtful = true;
    }
    save(device, state);
    if (status != kStatusSuccess) return VANDREL_PASS_STATUS(status);
  }
  gUnlocked = true;

  // At speed before reading: segment A's 64 bytes cost a quarter as much.
  status = ChangeBaudRate(fd, kFastBaudRate);
  if (status != kStatusSuccess) return VANDREL_PASS_STATUS(status);
  gFast = true;
  status = checkPart(fd);
  if (status != kStatusSuccess) return VANDREL_PASS_STATUS(status);
  gPartChecked = true;

  SegmentA segment{};
  status = readSegmentA(fd, segment);
  if (status != kStatusSuccess) return VANDREL_PASS_STATUS(status);
  const bool valid = segmentAValid(segment);
  const bool imageWritesA = writesAny(image, kSegmentAFirst, kSegmentAEnd);

  // A copy belongs to this chip while the record's own password opened it,
  // or when the caller says so; after a refused password the chip may be
  // another one.
  const bool copyBelongs =
      state.segmentA &&
      (gOptions.keptCopyBelongs || refusalExplained ||
       (!erasedByLoader && source == kVandrelPasswordRecorded &&
        !state.copyDoubtful));
  if (valid) {
    state.segmentA = segment;
    state.copyDoubtful = false;
  } else if (copyBelongs) {
    state.copyDoubtful = false;
  }
  // Recorded before anything is erased: from here until the image's vector
  // table is recorded the MCU's password changes (to 32 x 0xFF once main
  // memory is erased, to the image's table as it is written), and a job cut
  // short leaves the record saying so.
  state.password = erasedByLoader ? kErasedPassword : password;
  state.changing = true;
  if (!save(device, state)) {
    if (!erasedByLoader) {
      logMessage(
          "nothing was erased: without its record the next job could "
          "not unlock the MCU and would erase its calibration\n");
      return kStatusFileError;
    }
  }

  if (imageWritesA) {
    segmentAEvent(kVandrelSegmentAFromImage, valid, device);
  } else if (valid) {
    segmentAEvent(kVandrelSegmentAKept, true, device);
  } else if (copyBelongs) {
    // Erased now, or by an earlier job that stopped before writing back.
    status = writeBack(fd, *state.segmentA);
    if (status != kStatusSuccess) {
      segmentAEvent(kVandrelSegmentALost, false, device);
      return VANDREL_PASS_STATUS(kStatusCalibrationLost);
    }
    logMessage("wrote the kept copy of information segment A back\n");
    segmentAEvent(kVandrelSegmentAWrittenBack, true, device);
  } else if (erasedByLoader || state.segmentA) {
    const bool copyKept = state.segmentA.has_value();
    logMessage(
        "the MCU's factory calibration (information segment A) was erased by "
        "its loader, and %s; nothing more was written\n",
        copyKept ? "the kept copy was not written back: it may be another "
                   "chip's (say that it belongs to this one to write it)"
                 : "no copy of it is kept");
    segmentAEvent(copyKept ? kVandrelSegmentACopyNotUsed : kVandrelSegmentALost,
                  false, device);
    return kStatusCalibrationLost;
  } else {
    segmentAEvent(kVandrelSegmentAInvalid, false, device);
  }
  status = eraseForImage(fd, image, [&] {
    state.password = kErasedPassword;
    save(device, state);
  });
  return VANDREL_PASS_STATUS(status);
}

void recordWrittenImage(const image::ImageBytes &image) {
  // The caller's password named the image the MCU held; from now on it
  // holds this one's vector table, which a new run (after a wrong
  // calibration answer) finds in the record.
  gOptions.password.reset();
  const std::string device = gSerialPortPath;
  std::string problem;
  BoardState state = loadState(device, problem).value_or(BoardState{});
  for (uint32_t i = 0; i < state.password.size(); ++i) {
    state.password[i] =
        image.given(kVectorTable + i) ? image.at(kVectorTable + i) : 0xFF;
  }
  state.changing = false;
  save(device, state);
}

}  // namespace vandrel::driver

using vandrel::driver::SegmentA;

VANDREL_EXPORT void VandrelSetJobOptions(const VandrelJobOptions *options) {
  vandrel::driver::gOptions = {};
  if (options == nullptr) return;
  if (options->password != nullptr) {
    vandrel::driver::Password password{};
    std::copy_n(options->password, password.size(), password.begin());
    vandrel::driver::gOptions.password = password;
  }
  vandrel::driver::gOptions.keptCopyBelongs = options->keptCopyBelongs != 0;
  vandrel::driver::gOptions.imageMayWriteSegmentA =
      options->imageMayWriteSegmentA != 0;
}

VANDREL_EXPORT int VandrelSegmentAValid(const uint8_t segment[64]) {
  if (segment == nullptr) return 0;
  SegmentA s{};
  std::copy_n(segment, s.size(), s.begin());
  return vandrel::driver::segmentAValid(s) ? 1 : 0;
}

// The exports' device, as the job's: the library's default without one.
static const char *deviceOrDefault(const char *devicePath) {
  return devicePath != nullptr ? devicePath : vandrel::config::kDefaultDevice;
}

VANDREL_EXPORT int VandrelStateRecordPath(const char *devicePath, char *path,
                                          size_t size) {
  const std::string record =
      vandrel::driver::statePath(deviceOrDefault(devicePath));
  if (record.empty() || path == nullptr || record.size() >= size) return 0;
  memcpy(path, record.c_str(), record.size() + 1);
  return 1;
}

VANDREL_EXPORT int VandrelRecordedPassword(const char *devicePath,
                                           uint8_t password[32]) {
  std::string problem;
  const auto state =
      vandrel::driver::loadState(deviceOrDefault(devicePath), problem);
  if (!state) return 0;
  if (password != nullptr) {
    std::copy_n(state->password.begin(), state->password.size(), password);
  }
  return 1;
}

VANDREL_EXPORT int VandrelKeptSegmentA(const char *devicePath,
                                       uint8_t segment[64]) {
  std::string problem;
  const auto state =
      vandrel::driver::loadState(deviceOrDefault(devicePath), problem);
  if (!state || !state->segmentA) return 0;
  if (segment != nullptr) std::copy_n(state->segmentA->begin(), 64, segment);
  return 1;
}

VANDREL_EXPORT int VandrelKeepSegmentA(int fd, const char *devicePath,
                                       const uint8_t password[32],
                                       uint8_t segment[64]) {
  const std::string device = deviceOrDefault(devicePath);
  SegmentA s{};
  int status =
      ReadMemory(fd, vandrel::driver::kSegmentAFirst, s.size(), s.data());
  if (status == kStatusSuccess) {
    if (segment != nullptr) std::copy_n(s.begin(), s.size(), segment);
    if (vandrel::driver::segmentAValid(s)) {
      std::string problem;
      vandrel::driver::BoardState state =
          vandrel::driver::loadState(device, problem)
              .value_or(vandrel::driver::BoardState{});
      state.segmentA = s;
      state.copyDoubtful = false;
      // The password that unlocked the loader is the MCU's own: the next
      // job tries it.
      if (password != nullptr) {
        std::copy_n(password, state.password.size(), state.password.begin());
      }
      if (!vandrel::driver::saveState(device, state, problem)) {
        logMessage("cannot keep the board's state record: %s\n",
                   problem.c_str());
      }
    }
  }
  vandrel::events::status(__func__, status);
  return VANDREL_PASS_STATUS(status);
}
