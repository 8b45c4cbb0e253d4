// SPDX-License-Identifier: MIT
// Feeds arbitrary bytes, as a loader or a noisy line might send them, to the
// frame layer's readers: WaitForData through a socket whose far end holds
// the bytes and then hangs up, and ValidatePacket on the bytes themselves.
//
// Besides crashes and undefined behaviour it checks what the layer promises:
// a documented status only, exactly the bytes of one frame consumed (one on
// a wrong header), and success only for a frame whose header and checksum an
// independent computation accepts, with the payload copied unchanged.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Vandrel.h"
#include "serial/serial_port.h"

namespace {

// The loader's checksum, written here from the frame format rather than
// taken from the library: inverted XOR of even-offset bytes (low) and of
// odd-offset bytes (high).
uint16_t referenceChecksum(const uint8_t *bytes, size_t count) {
  uint8_t low = 0, high = 0;
  for (size_t i = 0; i < count; ++i) (i % 2 == 0 ? low : high) ^= bytes[i];
  return static_cast<uint16_t>(~(low | high << 8) & 0xFFFF);
}

[[noreturn]] void fail(const char *what, int status) {
  std::fprintf(stderr, "frame layer: %s (status %d)\n", what, status);
  std::abort();
}

size_t drain(int fd) {
  size_t left = 0;
  uint8_t sink[512];
  for (ssize_t got; (got = read(fd, sink, sizeof sink)) > 0;) {
    left += static_cast<size_t>(got);
  }
  return left;
}

void checkWaitForData(const uint8_t *data, size_t size) {
  if (size == 0) return;
  // The first byte asks for a length (251-255 must be refused unread), the
  // rest is what the line brings.
  const uint32_t len = data[0];
  const uint8_t *line = data + 1;
  const size_t lineSize = size - 1;

  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) std::abort();
  // A hang-up after the bytes: reads then end instead of waiting, as a
  // port's read timeout would end them.
  size_t sent = 0;
  while (sent < lineSize) {
    const ssize_t put = write(pair[1], line + sent, lineSize - sent);
    if (put <= 0) std::abort();
    sent += static_cast<size_t>(put);
  }
  shutdown(pair[1], SHUT_WR);

  uint8_t payload[256];
  std::memset(payload, 0xA5, sizeof payload);
  vandrel::serial::adoptPort(pair[0]);
  const int status = WaitForData(pair[0], payload, len);
  fcntl(pair[0], F_SETFL, O_NONBLOCK);
  const size_t left = drain(pair[0]);
  close(pair[0]);
  close(pair[1]);
  const size_t consumed = lineSize - left;
  const size_t frameSize = len + 6;

  if (len > 250 && status != kStatusBadLength)
    fail("length not refused", status);
  switch (status) {
    case kStatusSuccess:
      if (consumed != frameSize) fail("success consumed a wrong count", status);
      if (line[0] != 0x80) fail("success on a wrong header", status);
      {
        const uint16_t sum = referenceChecksum(line, len + 4);
        if (line[len + 4] != (sum & 0xFF) || line[len + 5] != (sum >> 8)) {
          fail("success on a wrong checksum", status);
        }
      }
      if (std::memcmp(payload, line + 4, len) != 0) {
        fail("payload differs from the frame's data", status);
      }
      break;
    case kStatusUnexpected:
      if (lineSize == 0 || line[0] == 0x80)
        fail("header taken as wrong", status);
      if (consumed != 1) fail("read past a wrong header", status);
      break;
    case kStatusBadChecksum:
      if (lineSize < frameSize) fail("checksum of a short frame", status);
      if (consumed != frameSize)
        fail("checksum error consumed a wrong count", status);
      break;
    case kStatusBadLength:
      if (len <= 250) fail("a read failed on a healthy socket", status);
      if (consumed != 0) fail("read before refusing the length", status);
      break;
    case kStatusTimeout:
      // No byte at all, or a frame cut short by the hang-up.
      if (lineSize >= frameSize && lineSize != 0 && line[0] == 0x80) {
        fail("timeout on a whole frame", status);
      }
      if (lineSize != 0 && line[0] != 0x80)
        fail("timeout on a wrong header", status);
      break;
    default:
      fail("undocumented status", status);
  }
  // Nothing is written past the payload, and nothing at all on a failure.
  for (size_t i = status == kStatusSuccess ? len : 0; i < sizeof payload; ++i) {
    if (payload[i] != 0xA5) fail("wrote past the payload", status);
  }
}

void checkValidatePacket(const uint8_t *data, size_t size) {
  if (size < 2) return;
  const int status = ValidatePacket(data, static_cast<uint32_t>(size));
  const uint16_t sum = referenceChecksum(data, size - 2);
  const bool good = data[0] == 0x80 && data[size - 2] == (sum & 0xFF) &&
                    data[size - 1] == (sum >> 8);
  if (good != (status == kStatusSuccess))
    fail("ValidatePacket disagrees", status);
  if (status != kStatusSuccess && status != kStatusUnexpected &&
      status != kStatusBadChecksum) {
    fail("ValidatePacket: undocumented status", status);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  checkWaitForData(data, size);
  checkValidatePacket(data, size);
  return 0;
}
