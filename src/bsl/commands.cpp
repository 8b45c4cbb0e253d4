// SPDX-License-Identifier: MIT
// The loader commands of a flashing job: one frame out, then the loader's
// acknowledgement or data frame back.
#include <array>
#include <cstring>

#include "Vandrel.h"
#include "bsl/bsl_protocol.h"
#include "bsl/password_command.h"
#include "bsl/segment_erase.h"
#include "serial/serial_port.h"
#include "util/check.h"
#include "util/events.h"
#include "util/export.h"

namespace {

// The fixed part of one command's frame, as the loader documents it.
struct CommandFrame {
  uint8_t command;
  uint16_t address;
  uint16_t lengthField;
};

using vandrel::bsl::kBslVersionAddress;
using vandrel::bsl::kChipIdAddress;
using vandrel::bsl::kEraseSegmentCommand;
using vandrel::bsl::kLoadPc;
using vandrel::bsl::kMassEraseCommand;
using vandrel::bsl::kPasswordField;
using vandrel::bsl::kRxDataBlock;
using vandrel::bsl::kRxPassword;
using vandrel::bsl::kTxDataBlock;

// LL = 0x06 sets the flash controller's erase bits for main and information
// memory, LH = 0xA5 is its key.
constexpr CommandFrame kMassEraseFrame{kMassEraseCommand, 0xFFFF, 0xA506};
constexpr CommandFrame kPasswordFrame{kRxPassword, kPasswordField,
                                      kPasswordField};

// The loader loads the address field into DCOCTL (low byte) and BCSCTL1
// (high byte); the length field's low byte is its rate index. These are the
// F2xx rows (SLAU319, change baud rate): for 9600 the F1xx bytes 80 85
// select RSEL 5, which on an F2xx runs the DCO below what 9600 baud needs.
struct BaudRateSetting {
  int baudRate;
  uint16_t clockRegisters;
  uint16_t rateIndex;
};
constexpr std::array<BaudRateSetting, 3> kBaudRateSettings{{
    {9600, 0x8880, 0xFF00},
    {19200, 0x8B00, 0xFF01},
    {38400, 0x8C80, 0xFF02},
}};

// Sends one frame and waits for the acknowledgement. It logs nothing of its
// own: the command that calls it is the level that logs.
int sendAndAwaitAck(int fd, const CommandFrame &frame, const uint8_t *data,
                    size_t dataLength) {
  const vandrel::events::CommandScope scope(frame.command, frame.address);
  const int status = SendMessage(fd, frame.command, frame.address,
                                 frame.lengthField, data, dataLength);
  if (status != kStatusSuccess) return status;
  return WaitForAck(fd);
}

// Reads the 16-bit identity value at `address`, the byte at the lower address
// being the high byte.
int readIdentity(int fd, uint32_t address, uint32_t *value) {
  uint8_t bytes[2] = {0, 0};
  const int status = ReadMemory(fd, address, sizeof(bytes), bytes);
  if (status != kStatusSuccess) return status;
  *value = static_cast<uint32_t>(bytes[0] << 8 | bytes[1]);
  return kStatusSuccess;
}

// Chip id (0) or loader version (1): what was expected and what was read.
void reportWrongDevice(int which, uint32_t expected, uint32_t found) {
  if (!vandrel::events::wanted()) return;
  VandrelEvent event = vandrel::events::make(kVandrelEventWrongDevice);
  event.reason = which;
  event.limit = expected;
  event.value = found;
  vandrel::events::send(event);
}

}  // namespace

namespace vandrel::bsl {

int eraseSegment(int fd, uint16_t address) {
  // LL = 0x02 sets the flash controller's segment erase bit.
  const CommandFrame frame{kEraseSegmentCommand, address, 0xA502};
  return VANDREL_PASS_STATUS(sendAndAwaitAck(fd, frame, nullptr, 0));
}

}  // namespace vandrel::bsl

VANDREL_EXPORT int MassErase(int fd) {
  if (!VANDREL_PORT_OWNED(fd)) return kStatusNoPort;
  return VANDREL_PASS_STATUS(sendAndAwaitAck(fd, kMassEraseFrame, nullptr, 0));
}

VANDREL_EXPORT int LockSectionA(int fd) {
  if (!VANDREL_PORT_OWNED(fd)) return kStatusNoPort;
  return VANDREL_PASS_STATUS(sendAndAwaitAck(fd, kMassEraseFrame, nullptr, 0));
}

namespace vandrel::bsl {

int sendPasswordCommand(int fd,
                        const std::array<uint8_t, kPasswordLength> &password) {
  const events::PasswordScope refusedPassword;
  return sendAndAwaitAck(fd, kPasswordFrame, password.data(), password.size());
}

}  // namespace vandrel::bsl

VANDREL_EXPORT int SendPassword(int fd) {
  if (!VANDREL_PORT_OWNED(fd)) return kStatusNoPort;
  // The password that a mass-erased MCU holds in its interrupt vectors.
  std::array<uint8_t, vandrel::bsl::kPasswordLength> password{};
  password.fill(vandrel::bsl::kErasedByte);
  return VANDREL_PASS_STATUS(vandrel::bsl::sendPasswordCommand(fd, password));
}

VANDREL_EXPORT int SendLoadPC(int fd, uint32_t newPC) {
  if (!VANDREL_PORT_OWNED(fd)) return kStatusNoPort;
  if (!VANDREL_CHECK(newPC <= 0xFFFF)) return kStatusFatal;
  const CommandFrame frame{kLoadPc, static_cast<uint16_t>(newPC), 0xFFFF};
  return VANDREL_PASS_STATUS(sendAndAwaitAck(fd, frame, nullptr, 0));
}

VANDREL_EXPORT int ChangeBaudRate(int fd, int baudRate) {
  if (!VANDREL_PORT_OWNED(fd)) return kStatusNoPort;
  const BaudRateSetting *setting = nullptr;
  for (const auto &candidate : kBaudRateSettings) {
    if (candidate.baudRate == baudRate) setting = &candidate;
  }
  if (setting == nullptr) return kStatusUnexpected;

  const CommandFrame frame{vandrel::bsl::kChangeBaudRateCommand,
                           setting->clockRegisters, setting->rateIndex};
  int status = sendAndAwaitAck(fd, frame, nullptr, 0);
  if (!VANDREL_CHECK(status == kStatusSuccess)) return status;

  // The loader acknowledges at the old speed and switches after that, so the
  // host may only follow once the acknowledgement is in; the loader's clock
  // then settles before it can take the next byte.
  status = SetBaudRate(fd, static_cast<uint32_t>(baudRate));
  if (!VANDREL_CHECK(status == kStatusSuccess)) return status;
  msleep(vandrel::bsl::kSpeedSettleMilliseconds);
  return kStatusSuccess;
}

VANDREL_EXPORT int ReadMemory(int fd, uint32_t offset, uint32_t len,
                              uint8_t *buffer) {
  if (!VANDREL_PORT_OWNED(fd)) return kStatusNoPort;
  static_assert(vandrel::bsl::kMaxDataLength == 250);
  if (!VANDREL_CHECK(len <= 250)) return kStatusBadLength;
  if (!VANDREL_CHECK(offset <= 0xFFFF)) return kStatusUnexpected;
  // Before the command: a loader's answer with nowhere to go is not asked for.
  if (!VANDREL_CHECK(buffer != NULL || len == 0)) return kStatusUnexpected;

  const vandrel::events::CommandScope scope(kTxDataBlock, offset);
  int status = SendMessage(fd, kTxDataBlock, offset, len, nullptr, 0);
  if (!VANDREL_CHECK(status == kStatusSuccess)) return status;
  return VANDREL_PASS_STATUS(WaitForData(fd, buffer, len));
}

VANDREL_EXPORT int CheckChipId(int fd, uint32_t expectedId) {
  if (!VANDREL_PORT_OWNED(fd)) return kStatusNoPort;
  uint32_t chipId = 0;
  const int status = readIdentity(fd, kChipIdAddress, &chipId);
  if (!VANDREL_CHECK(status == kStatusSuccess)) return status;
  if (chipId == expectedId) return kStatusSuccess;
  reportWrongDevice(0, expectedId, chipId);
  return kStatusWrongDevice;
}

VANDREL_EXPORT int CheckBslVersion(int fd, uint32_t expectedVersion) {
  if (!VANDREL_PORT_OWNED(fd)) return kStatusNoPort;
  uint32_t version = 0;
  const int status = readIdentity(fd, kBslVersionAddress, &version);
  if (!VANDREL_CHECK(status == kStatusSuccess)) return status;
  if (version != expectedVersion) {
    logMessage("expected version 0x%04X, but chip is version 0x%04X\n",
               expectedVersion, version);
    reportWrongDevice(1, expectedVersion, version);
    return kStatusWrongDevice;
  }
  return kStatusSuccess;
}

VANDREL_EXPORT int SendData(int fd, uint16_t address, const uint8_t *bytes,
                            int count) {
  if (!VANDREL_PORT_OWNED(fd)) return kStatusNoPort;
  logMessage("-> sendData:%d bytes at 0x%X\n", count,
             static_cast<unsigned>(address));
  // A negative count becomes a size far above the frame's limit, which
  // SendMessage refuses.
  const CommandFrame frame{kRxDataBlock, address,
                           static_cast<uint16_t>(count & 0xFFFF)};
  return VANDREL_PASS_STATUS(
      sendAndAwaitAck(fd, frame, bytes, static_cast<size_t>(count)));
}
