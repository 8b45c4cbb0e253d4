// SPDX-License-Identifier: MIT
#include "util/events.h"

#include <cstring>

#include "util/export.h"

namespace vandrel::events {

namespace {

VandrelEventCallback gEventCallback = nullptr;
void *gEventContext = nullptr;
int gStep = -1;
int gCommand = -1;
uint32_t gCommandAddress = 0;
bool gConfirmingPassword = false;
bool gLockedAnswer = false;

struct CheckRow {
  const char *function;  // null: any function
  const char *text;
  int reason;
};

// The library's check texts and what each means; the first row that fits
// gives the reason. Checks of one text in several functions mean the same
// unless a row names its function.
constexpr CheckRow kCheckReasons[] = {
    {nullptr, "status == kStatusSuccess", kVandrelCheckPassedOn},
    {"Vandrel_internal", "status", kVandrelCheckNoImage},
    {"Vandrel_internal", "strlen(device) < sizeof(gSerialPortPath)",
     kVandrelCheckDevicePath},
    {"registerFilename", "strlen(name) <= sizeof(applicationFilename)",
     kVandrelCheckImageRefused},
    {"registerFilename", "strlen(name) < sizeof(applicationFilename)",
     kVandrelCheckImageRefused},
    {"bslMachineTaskStep", "gState >= kStateOpenPort && gState <= kStateDone",
     kVandrelCheckBadState},
    {"bslMachineTaskStep", "val == 0", kVandrelCheckCloseFailed},
    {nullptr, "imageStatus == kStatusSuccess", kVandrelCheckImageRefused},
    {nullptr, "imageEnd <= kAddressSpaceEnd", kVandrelCheckImageRefused},
    {nullptr, "!sectionsOverlap", kVandrelCheckImageRefused},
    {nullptr, "imageBytes != 0", kVandrelCheckImageRefused},
    {nullptr, "partKnown", kVandrelCheckImageRefused},
    {nullptr, "imageInFlash", kVandrelCheckImageRefused},
    {"transferMSP430TXTFile", "tmp != NULL", kVandrelCheckNoMemory},
    {"transferMSP430TXTFile", "chunks[chunkIdx].data != NULL",
     kVandrelCheckNoMemory},
    {"transferMSP430TXTFile", nullptr, kVandrelCheckImageRefused},
    {nullptr, "numBytes != 0", kVandrelCheckTimeout},
    {nullptr, "bytesRead != 0", kVandrelCheckTimeout},
    {nullptr, "numBytes == 1", kVandrelCheckShortAnswer},
    {nullptr, "bytesRead == 1", kVandrelCheckShortAnswer},
    {nullptr, "bytesRead == bytesToRead", kVandrelCheckShortAnswer},
    {nullptr, "sync[0] == 0x90", kVandrelCheckNoSync},
    {nullptr, "readResponse[0] == 0x90", kVandrelCheckRefused},
    {nullptr, "response[0] == 0x80", kVandrelCheckBadHeader},
    {nullptr, "inPacket[0] == 0x80", kVandrelCheckBadHeader},
    {nullptr, "LOBYTE(checksum) == inPacket[inPacketLen-2]",
     kVandrelCheckBadChecksum},
    {nullptr, "HIBYTE(checksum) == inPacket[inPacketLen-1]",
     kVandrelCheckBadChecksum},
    {nullptr, "len <= 250", kVandrelCheckLengthLimit},
    {nullptr, "dataLength <= 250", kVandrelCheckLengthLimit},
    {nullptr, "inPacketLen >= 2", kVandrelCheckLengthLimit},
    {nullptr, "offset <= 0xFFFF", kVandrelCheckAddressLimit},
    {nullptr, "newPC <= 0xFFFF", kVandrelCheckAddressLimit},
    {nullptr, "numBytes >= 0", kVandrelCheckWriteFailed},
    {nullptr, "bytesWritten == commandLen", kVandrelCheckWriteFailed},
    {nullptr, "bytesWritten != -1", kVandrelCheckWriteFailed},
    {nullptr, "numWritten == sizeof(writeBuffer)", kVandrelCheckWriteFailed},
    {nullptr, "numRead != -1", kVandrelCheckReadFailed},
    {"EnterBslMode", "val == 0", kVandrelCheckFlushFailed},
    {"LeaveBslMode", "val == 0", kVandrelCheckFlushFailed},
    {nullptr, "waited < kCalibrationWaitLimit", kVandrelCheckNoAnswer},
    {nullptr, "vectorTableWhole", kVandrelCheckImageRefused},
    {nullptr, "fd != nullptr", kVandrelCheckBadArgument},
    {nullptr, "path != NULL", kVandrelCheckBadArgument},
    {nullptr, "name != NULL", kVandrelCheckBadArgument},
    {nullptr, "inPacket != NULL", kVandrelCheckBadArgument},
    {nullptr, "buffer != NULL || len == 0", kVandrelCheckBadArgument},
    {nullptr, "buffer != NULL || count == 0", kVandrelCheckBadArgument},
    {nullptr, "data != NULL || dataLength == 0", kVandrelCheckBadArgument},
    {nullptr, "milliseconds >= 0 && milliseconds <= kMaxSleepMs",
     kVandrelCheckBadArgument},
    {"bslMachineTaskStep", "portOpen", kVandrelCheckNoPort},
    {nullptr, "portOwned(fd)", kVandrelCheckNoPort},
    {nullptr, "passwordErasedNothing", kVandrelCheckErasedByPassword},
    {nullptr, "speed == 0", kVandrelCheckPassedOn},
    {"bslMachineTaskStep", "keepsSegmentA", kVandrelCheckImageRefused},
    {nullptr, "password != nullptr", kVandrelCheckBadArgument},
    {nullptr, "bytes != nullptr && given != nullptr", kVandrelCheckBadArgument},
    {nullptr, "buffer != nullptr || length == 0", kVandrelCheckBadArgument},
    {nullptr, "end <= kAddressSpace", kVandrelCheckAddressLimit},
    {nullptr, "image != nullptr", kVandrelCheckBadArgument},
    {nullptr, "image != nullptr && path != nullptr", kVandrelCheckBadArgument},
    {nullptr, "format >= kVandrelFormatDetect && format <= kVandrelFormatElf",
     kVandrelCheckBadArgument},
    {nullptr, "bytes != nullptr || count == 0", kVandrelCheckBadArgument},
    {nullptr, "notGivenYet", kVandrelCheckImageRefused},
    {nullptr, "runExists", kVandrelCheckBadArgument},
    {nullptr, "image != nullptr && size != nullptr", kVandrelCheckBadArgument},
    {nullptr, "addressBytes == 0 || (addressBytes >= 2 && addressBytes <= 4)",
     kVandrelCheckBadArgument},
    {nullptr, "formatWritten", kVandrelCheckBadArgument},
    {nullptr, "bufferHoldsIt", kVandrelCheckLengthLimit},
    {"VandrelCloseLoader", "left == kStatusSuccess", kVandrelCheckPassedOn},
    {"VandrelCloseLoader", "closed == kStatusSuccess",
     kVandrelCheckCloseFailed},
};

bool same(const char *a, const char *b) {
  return a == nullptr || (b != nullptr && std::strcmp(a, b) == 0);
}

}  // namespace

VandrelEvent make(int kind) {
  VandrelEvent event{};
  event.kind = kind;
  event.state = gStep;
  event.line = 0;
  event.command = gCommand;
  event.address = gCommand >= 0 ? gCommandAddress : 0;
  return event;
}

void send(const VandrelEvent &event) {
  if (gEventCallback != nullptr) gEventCallback(&event, gEventContext);
}

bool wanted() { return gEventCallback != nullptr; }

void setStep(int step) { gStep = step; }

CommandScope::CommandScope(int command, uint32_t address)
    : command_(gCommand), address_(gCommandAddress) {
  gCommand = command;
  gCommandAddress = address;
}

CommandScope::~CommandScope() {
  gCommand = command_;
  gCommandAddress = address_;
}

PasswordScope::PasswordScope() : outer_(gConfirmingPassword) {
  gConfirmingPassword = true;
}

PasswordScope::~PasswordScope() { gConfirmingPassword = outer_; }

LockedAnswerScope::LockedAnswerScope() : outer_(gLockedAnswer) {
  gLockedAnswer = true;
}

LockedAnswerScope::~LockedAnswerScope() { gLockedAnswer = outer_; }

int checkReason(const char *function, const char *text) {
  for (const CheckRow &row : kCheckReasons) {
    if (!same(row.function, function) || !same(row.text, text)) continue;
    // A refused password command, and the read that confirms a password:
    // a locked loader answers it with a refusal where a data frame was due.
    if (gConfirmingPassword && (row.reason == kVandrelCheckRefused ||
                                row.reason == kVandrelCheckBadHeader)) {
      return kVandrelCheckPasswordRefused;
    }
    if (gLockedAnswer && row.reason == kVandrelCheckBadHeader) {
      return kVandrelCheckLoaderLocked;
    }
    return row.reason;
  }
  return kVandrelCheckOther;
}

void systemError(int operation, int error, const char *device) {
  if (!wanted()) return;
  VandrelEvent event = make(kVandrelEventSystemError);
  event.reason = operation;
  event.error = error;
  event.text = device;
  event.line = -1;
  send(event);
}

void imageRefused(int reason, const char *path, int line, int64_t limit,
                  int64_t value) {
  if (!wanted()) return;
  VandrelEvent event = make(kVandrelEventImageRefused);
  event.reason = reason;
  event.text = path;
  event.line = line;
  event.limit = limit;
  event.value = value;
  send(event);
}

void status(const char *function, int status) {
  if (!wanted()) return;
  VandrelEvent event = make(kVandrelEventStatus);
  event.function = function;
  event.status = status;
  send(event);
}

}  // namespace vandrel::events

VANDREL_EXPORT void VandrelSetEventCallback(VandrelEventCallback callback,
                                            void *context) {
  vandrel::events::gEventCallback = callback;
  vandrel::events::gEventContext = context;
}
