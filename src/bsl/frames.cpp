// SPDX-License-Identifier: MIT
// The loader's framing layer: command frames with their checksum, the
// synchronisation exchange ahead of each, and the loader's one-byte
// acknowledgement or data frame in reply.

// The address precondition must stop the process in release builds too, so
// the C library's assertion facility is declared here whatever NDEBUG says.
#undef NDEBUG
#include <assert.h>

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "Vandrel.h"
#include "bsl/bsl_protocol.h"
#include "bsl/turnaround.h"
#include "serial/serial_port.h"
#include "util/check.h"
#include "util/events.h"
#include "util/export.h"
#include "util/waits.h"

// Reports a broken precondition as the platform's failed assertion, naming
// the check, the function and the source unit, then ends the process.
#define BSL_FATAL_CHECK(condition)    \
  ((condition) ? static_cast<void>(0) \
               : __assert_fail(#condition, "BslSerial", __LINE__, __func__))

using namespace vandrel::bsl;

namespace {

// When this host last heard the loader: the pace of the next byte it sends
// is counted from there. Process-wide, as the one port of a job is.
vandrel::WaitClock::time_point gLoaderHeard{};

}  // namespace

void vandrel::bsl::heardLoader() { gLoaderHeard = vandrel::WaitClock::now(); }

namespace {

// The loader's last character ended before the host read it, so a wait
// counted from the read keeps the guide's gap for certain.
void keepTurnaround() {
  const auto due =
      gLoaderHeard + std::chrono::microseconds(kTurnaroundMicroseconds);
  const auto now = vandrel::WaitClock::now();
  if (now >= due) return;
  const auto left =
      std::chrono::duration_cast<std::chrono::microseconds>(due - now).count();
  vandrel::sleepFor(static_cast<uint64_t>(left) + 1);
}

// Stale input (a late answer, an echo, noise) would be read as the answer
// to a sync; each try starts from an empty input queue. A descriptor that
// is no terminal has no queue to flush, and its write or read then fails
// with a check of its own.
void flushInput(int fd) { static_cast<void>(tcflush(fd, TCIFLUSH)); }

// Whether the loader's answer is waiting within a try's short bound.
bool answerWaiting(int fd) {
  const auto deadline = vandrel::WaitClock::now() +
                        std::chrono::milliseconds(kSyncTryMilliseconds);
  return vandrel::pollUntil(fd, POLLIN, deadline) > 0;
}

// Ends the wait for a frame that a loader may be in after a failed try, so
// that the next sync is taken as one. A write that fails here fails the
// next try's sync too, which reports it.
void abortFrameWait(int fd) {
  keepTurnaround();
  uint8_t abort[1] = {kFrameAbortByte};
  if (write(fd, abort, sizeof(abort)) != 1) return;
  const auto deadline = vandrel::WaitClock::now() +
                        std::chrono::milliseconds(kFrameAbortMilliseconds);
  if (vandrel::pollUntil(fd, POLLIN, deadline) > 0) heardLoader();
}

}  // namespace

VANDREL_EXPORT uint16_t CalculateChecksum(const uint8_t *buffer,
                                          uint32_t count) {
  // No buffer holds no bytes; the result is a checksum, with no room for a
  // status.
  if (buffer == nullptr) count = 0;
  uint16_t checksum = 0;
  for (uint32_t i = 0; i < count; i += 2) {
    uint16_t word = buffer[i];
    if (i + 1 < count) word |= static_cast<uint16_t>(buffer[i + 1] << 8);
    checksum ^= word;
  }
  return static_cast<uint16_t>(checksum ^ 0xFFFF);
}

VANDREL_EXPORT int EstablishSync(int fd) {
  if (!VANDREL_PORT_OWNED(fd)) return kStatusNoPort;
  // A byte lost or garbled on the line costs a try, not the job: the tries
  // before the last wait briefly and say nothing; the last is reported as
  // a single try would be. A port that fails a write is not tried again.
  uint8_t sync[1] = {kSyncByte};
  int numBytes = 0;
  for (int attempt = 1;; ++attempt) {
    flushInput(fd);
    keepTurnaround();
    sync[0] = kSyncByte;
    numBytes = BlockingWrite(fd, sync, sizeof(sync));
    if (!VANDREL_CHECK(numBytes >= 0)) return kStatusDeviceError;
    if (!VANDREL_CHECK(numBytes == 1)) return kStatusUnexpected;
    if (attempt == kSyncAttempts) break;
    if (answerWaiting(fd) && BlockingRead(fd, sync, sizeof(sync)) == 1) {
      heardLoader();
      if (sync[0] == kAckByte) return kStatusSuccess;
    }
    abortFrameWait(fd);
  }

  numBytes = BlockingRead(fd, sync, sizeof(sync));
  if (!VANDREL_CHECK(numBytes != 0)) return kStatusTimeout;
  if (!VANDREL_CHECK(numBytes == 1)) return kStatusBadLength;
  heardLoader();
  static_assert(kAckByte == 0x90);
  if (!VANDREL_CHECK(sync[0] == 0x90)) return kStatusUnexpected;
  return kStatusSuccess;
}

VANDREL_EXPORT int SendMessage(int fd, uint8_t command, uint32_t address,
                               uint32_t lengthField, const uint8_t *data,
                               size_t dataLength) {
  // The address precondition holds whatever the descriptor: it is a fault
  // of the caller's code, not of its port.
  BSL_FATAL_CHECK(address <= 0xFFFF);
  if (!VANDREL_PORT_OWNED(fd)) return kStatusNoPort;
  uint8_t frame[kFrameBufferSize];
  frame[0] = kHeaderByte;
  frame[1] = command;
  frame[2] = static_cast<uint8_t>((dataLength + 4) & 0xFF);
  frame[3] = frame[2];

  frame[4] = LOBYTE(address);
  frame[5] = HIBYTE(address);
  frame[6] = LOBYTE(lengthField);
  frame[7] = HIBYTE(lengthField);

  static_assert(kMaxDataLength == 250);
  if (!VANDREL_CHECK(dataLength <= 250)) return kStatusBadLength;
  if (!VANDREL_CHECK(data != NULL || dataLength == 0)) return kStatusUnexpected;

  // Bounded by the buffer as well as by the check above, so that the copy
  // stays inside the frame even if the limit is ever raised carelessly.
  const size_t copied = std::min(
      dataLength, sizeof(frame) - kCommandHeaderLength - kChecksumLength);
  if (copied != 0) std::memcpy(frame + kCommandHeaderLength, data, copied);

  const uint32_t checkedLength =
      static_cast<uint32_t>(kCommandHeaderLength + copied);
  const uint16_t checksum = CalculateChecksum(frame, checkedLength);
  frame[checkedLength] = LOBYTE(checksum);
  frame[checkedLength + 1] = HIBYTE(checksum);

  const int status = EstablishSync(fd);
  if (!VANDREL_CHECK(status == kStatusSuccess)) return status;

  const int commandLen = static_cast<int>(checkedLength + kChecksumLength);
  keepTurnaround();
  const int bytesWritten =
      BlockingWrite(fd, frame, static_cast<uint32_t>(commandLen));
  if (!VANDREL_CHECK(bytesWritten == commandLen)) return kStatusDeviceError;
  if (vandrel::events::wanted()) {
    VandrelEvent event = vandrel::events::make(kVandrelEventFrameSent);
    event.command = command;
    event.address = address;
    vandrel::events::send(event);
  }
  return kStatusSuccess;
}

VANDREL_EXPORT int WaitForAck(int fd) {
  if (!VANDREL_PORT_OWNED(fd)) return kStatusNoPort;
  uint8_t readResponse[1] = {0};
  const int numBytes = BlockingRead(fd, readResponse, sizeof(readResponse));
  if (!VANDREL_CHECK(numBytes != 0)) return kStatusTimeout;
  if (!VANDREL_CHECK(numBytes == 1)) return kStatusBadLength;
  heardLoader();
  static_assert(kAckByte == 0x90);
  if (!VANDREL_CHECK(readResponse[0] == 0x90)) return kStatusUnexpected;
  return kStatusSuccess;
}

VANDREL_EXPORT int ValidatePacket(const uint8_t *inPacket,
                                  uint32_t inPacketLen) {
  // A packet too short to hold its checksum is refused before any byte of it
  // is read: 2 bytes is the least that leaves a place for both halves.
  if (!VANDREL_CHECK(inPacketLen >= 2)) return kStatusBadLength;
  if (!VANDREL_CHECK(inPacket != NULL)) return kStatusUnexpected;
  static_assert(kHeaderByte == 0x80);
  if (!VANDREL_CHECK(inPacket[0] == 0x80)) return kStatusUnexpected;

  const uint16_t checksum = CalculateChecksum(inPacket, inPacketLen - 2);
  // The log shows these conditions without spaces around the minus.
  // clang-format off
  if (!VANDREL_CHECK(LOBYTE(checksum) == inPacket[inPacketLen-2])) {
    return kStatusBadChecksum;
  }
  if (!VANDREL_CHECK(HIBYTE(checksum) == inPacket[inPacketLen-1])) {
    return kStatusBadChecksum;
  }
  // clang-format on
  return kStatusSuccess;
}

VANDREL_EXPORT int WaitForData(int fd, uint8_t *buffer, uint32_t len) {
  if (!VANDREL_PORT_OWNED(fd)) return kStatusNoPort;
  // A direct caller may ask for more than one frame holds; refuse it like
  // ReadMemory does, before anything is read, rather than overrun the
  // response buffer.
  static_assert(kMaxDataLength == 250);
  if (!VANDREL_CHECK(len <= 250)) return kStatusBadLength;
  if (!VANDREL_CHECK(buffer != NULL || len == 0)) return kStatusUnexpected;

  uint8_t response[kResponseBufferSize];
  int bytesRead = BlockingRead(fd, response, 1);
  if (!VANDREL_CHECK(bytesRead != 0)) return kStatusTimeout;
  if (!VANDREL_CHECK(bytesRead == 1)) return kStatusBadLength;
  heardLoader();
  static_assert(kHeaderByte == 0x80);
  if (response[0] == kNakByte) {
    // TX data block is protected: a locked loader refuses it with 0xA0 where
    // the data frame was due (SLAU319, "BSL protection").
    logMessage(
        "The loader is locked: it refused the read with 0xA0; unlock it with "
        "its password first.\n");
    const vandrel::events::LockedAnswerScope locked;
    VANDREL_CHECK(response[0] == 0x80);
    return kStatusUnexpected;
  }
  if (!VANDREL_CHECK(response[0] == 0x80)) return kStatusUnexpected;

  // The rest of the head behind the byte already read, the data, the checksum.
  const int bytesToRead =
      static_cast<int>(kDataHeaderLength - 1 + len + kChecksumLength);
  bytesRead = BlockingRead(fd, response + 1, bytesToRead);
  if (!VANDREL_CHECK(bytesRead != 0)) return kStatusTimeout;
  if (!VANDREL_CHECK(bytesRead == bytesToRead)) return kStatusBadLength;
  heardLoader();

  const int status = ValidatePacket(
      response,
      static_cast<uint32_t>(kDataHeaderLength + len + kChecksumLength));
  if (!VANDREL_CHECK(status == kStatusSuccess)) return status;

  if (len != 0) std::memcpy(buffer, response + kDataHeaderLength, len);
  return kStatusSuccess;
}
