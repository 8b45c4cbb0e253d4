// SPDX-License-Identifier: MIT
// The exported sessions with the loader outside the flash job: open and
// start it, unlock it with given bytes or an image's vector table, identify
// it, read and verify its memory, leave it.
#include <algorithm>
#include <array>

#include "Vandrel.h"
#include "bsl/password_command.h"
#include "image/image_loader.h"
#include "image/vandrel_image.h"
#include "readback/memory_read.h"
#include "serial/serial_port.h"
#include "util/check.h"
#include "util/events.h"
#include "util/export.h"
#include "vandrel_config.h"

namespace {

using vandrel::image::ImageBytes;
using vandrel::image::kAddressSpace;

using vandrel::bsl::kFastBaudRate;
using vandrel::bsl::kIdentityLength;
using vandrel::bsl::kPasswordLength;
using vandrel::bsl::kVectorTable;
constexpr uint32_t kIdentityAddress = vandrel::bsl::kChipIdAddress;
constexpr uint32_t kVersionOffset =
    vandrel::bsl::kBslVersionAddress - vandrel::bsl::kChipIdAddress;
constexpr uint32_t kStartBaudRate = 9600;

int finish(const char *function, int status) {
  vandrel::events::status(function, status);
  return status;
}

// Reads an image as the job does and refuses, with the job's reasons, what
// the job would refuse. Logs its checks under `function`.
int readImage(const char *imagePath, ImageBytes &bytes, const char *function) {
  int format = kVandrelFormatTiTxt;
  return vandrel::image::loadImage(imagePath, kVandrelFormatTiTxt, bytes,
                                   format, function);
}

// The image's vector table as the password, or kStatusUnexpected (nothing
// sent) when the image lacks a byte of it.
int vectorTable(const ImageBytes &bytes, const char *imagePath,
                std::array<uint8_t, kPasswordLength> &password,
                const char *function) {
  uint32_t firstMissing = kAddressSpace;
  for (uint32_t i = 0; i < kPasswordLength; ++i) {
    if (!bytes.given(kVectorTable + i)) {
      firstMissing = std::min(firstMissing, kVectorTable + i);
    }
    password[i] = bytes.at(kVectorTable + i);
  }
  const bool vectorTableWhole = firstMissing == kAddressSpace;
  if (!vandrel::checkCondition(vectorTableWhole, function, __LINE__,
                               "vectorTableWhole")) {
    vandrel::events::imageRefused(kVandrelImageNoVectorTable, imagePath, 0,
                                  kVectorTable, firstMissing);
    return kStatusUnexpected;
  }
  return kStatusSuccess;
}

// The image as the job reads it and its vector table as the password;
// whatever refuses the image does so here, before anything is sent.
int imagePassword(const char *imagePath, ImageBytes &bytes,
                  std::array<uint8_t, kPasswordLength> &password,
                  const char *function) {
  const int status = readImage(imagePath, bytes, function);
  if (status != kStatusSuccess) return status;
  return vectorTable(bytes, imagePath, password, function);
}

std::array<uint8_t, kPasswordLength> erasedPassword() {
  std::array<uint8_t, kPasswordLength> password{};
  password.fill(0xFF);
  return password;
}

// Sends the password and confirms it: a 2xx loader acknowledges a wrong
// password like a right one, and only a protected command tells. The
// identity word is read, which changes nothing. Returns a status.
int sendPassword(int fd, const uint8_t *password) {
  std::array<uint8_t, kPasswordLength> bytes{};
  std::copy(password, password + kPasswordLength, bytes.begin());
  const int status = vandrel::bsl::sendPasswordCommand(fd, bytes);
  if (status != kStatusSuccess) return status;
  const vandrel::events::PasswordScope confirming;
  uint8_t word[2] = {0, 0};
  return ReadMemory(fd, kIdentityAddress, sizeof(word), word);
}

// Lets go of the port once the loader is left or could not be started.
int closePort(int fd) {
  if (CloseSerialPort(fd) == 0) return kStatusSuccess;
  vandrel::serial::releasePortAfterFailedClose(fd);
  return kStatusDeviceError;
}

}  // namespace

VANDREL_EXPORT int VandrelReadImage(const char *imagePath, uint8_t *bytes,
                                    uint8_t *given, uint32_t *count) {
  if (!VANDREL_CHECK(bytes != nullptr && given != nullptr)) {
    return finish(__func__, kStatusUnexpected);
  }
  ImageBytes image;
  const int status = readImage(imagePath, image, __func__);
  for (uint32_t address = 0; address < kAddressSpace; ++address) {
    const bool gives = status == kStatusSuccess && image.given(address);
    bytes[address] = gives ? image.at(address) : 0;
    given[address] = gives ? 1 : 0;
  }
  if (count != nullptr) {
    *count =
        status == kStatusSuccess ? static_cast<uint32_t>(image.count()) : 0;
  }
  return finish(__func__, status);
}

VANDREL_EXPORT int VandrelOpenLoader(const char *devicePath, int *fd) {
  const char *device =
      devicePath != nullptr ? devicePath : vandrel::config::kDefaultDevice;
  if (!VANDREL_CHECK(fd != nullptr)) return finish(__func__, kStatusFatal);
  *fd = -1;
  const int port = OpenSerialPort(device);
  if (port == -1) return finish(__func__, kStatusNoPort);
  int status = ReleaseLines(port);
  if (status == kStatusSuccess) status = EnterBslMode(port);
  if (!VANDREL_CHECK(status == kStatusSuccess)) {
    closePort(port);
    return finish(__func__, status);
  }
  *fd = port;
  return finish(__func__, kStatusSuccess);
}

VANDREL_EXPORT int VandrelCloseLoader(int fd) {
  if (!VANDREL_PORT_OWNED(fd)) return finish(__func__, kStatusNoPort);
  const int left = LeaveBslMode(fd);
  const int closed = closePort(fd);
  VANDREL_CHECK(left == kStatusSuccess);
  VANDREL_CHECK(closed == kStatusSuccess);
  return finish(__func__, left != kStatusSuccess ? left : closed);
}

VANDREL_EXPORT int VandrelLoaderAnswers(int fd) {
  if (!VANDREL_PORT_OWNED(fd)) return finish(__func__, kStatusNoPort);
  return finish(__func__, VANDREL_PASS_STATUS(EstablishSync(fd)));
}

VANDREL_EXPORT int VandrelRestartLoader(int fd) {
  if (!VANDREL_PORT_OWNED(fd)) return finish(__func__, kStatusNoPort);
  // A loader starts at 9600 baud whatever speed it was raised to before
  // (SLAU319): the host goes back with it.
  const int speed = SetBaudRate(fd, kStartBaudRate);
  if (!VANDREL_CHECK(speed == 0)) return finish(__func__, speed);
  return finish(__func__, VANDREL_PASS_STATUS(EnterBslMode(fd)));
}

VANDREL_EXPORT int VandrelUnlock(int fd, const uint8_t password[32]) {
  if (!VANDREL_PORT_OWNED(fd)) return finish(__func__, kStatusNoPort);
  if (!VANDREL_CHECK(password != nullptr)) {
    return finish(__func__, kStatusUnexpected);
  }
  int status = sendPassword(fd, password);
  // A refusal (not a silent or broken line) of a password other than the
  // erased chip's: a 2.0x loader has then erased its flash unless its key
  // is 0x0000 (SLAU319, "BSL protection"). The erased chip's password tells
  // which; when the loader did not erase, it is one more wrong password,
  // which costs nothing either.
  const std::array<uint8_t, kPasswordLength> erased = erasedPassword();
  if (status == kStatusUnexpected &&
      !std::equal(erased.begin(), erased.end(), password)) {
    VANDREL_CHECK(status == kStatusSuccess);
    if (sendPassword(fd, erased.data()) == kStatusSuccess) {
      logMessage(
          "The loader refused the password and erased its flash (main and "
          "information memory, the factory calibration included); the erased "
          "chip's password (32 x 0xFF) unlocks it now.\n");
      const bool passwordErasedNothing = false;
      VANDREL_CHECK(passwordErasedNothing);
      return finish(__func__, kStatusErasedByPassword);
    }
    logMessage(
        "The loader refused the password and did not erase itself: the "
        "erased chip's password is refused too.\n");
    return finish(__func__, status);
  }
  return finish(__func__, VANDREL_PASS_STATUS(status));
}

VANDREL_EXPORT int VandrelUnlockWithImage(int fd, const char *imagePath) {
  if (!VANDREL_PORT_OWNED(fd)) return finish(__func__, kStatusNoPort);
  ImageBytes bytes;
  std::array<uint8_t, kPasswordLength> password{};
  int status = imagePassword(imagePath, bytes, password, __func__);
  if (status != kStatusSuccess) return finish(__func__, status);
  return finish(__func__,
                VANDREL_PASS_STATUS(VandrelUnlock(fd, password.data())));
}

VANDREL_EXPORT int VandrelRaiseSpeed(int fd) {
  if (!VANDREL_PORT_OWNED(fd)) return finish(__func__, kStatusNoPort);
  // ChangeBaudRate waits for the loader's clock to settle at the new speed.
  return finish(__func__,
                VANDREL_PASS_STATUS(ChangeBaudRate(fd, kFastBaudRate)));
}

VANDREL_EXPORT int VandrelReadMemory(int fd, uint32_t address, uint32_t length,
                                     uint8_t *buffer) {
  if (!VANDREL_PORT_OWNED(fd)) return finish(__func__, kStatusNoPort);
  const uint64_t end = uint64_t{address} + length;
  if (!VANDREL_CHECK(end <= kAddressSpace)) {
    return finish(__func__, kStatusUnexpected);
  }
  if (!VANDREL_CHECK(buffer != nullptr || length == 0)) {
    return finish(__func__, kStatusUnexpected);
  }
  uint32_t done = 0;
  const int status = vandrel::readback::readRange(
      fd, address, static_cast<uint32_t>(end), buffer, done, length);
  return finish(__func__, VANDREL_PASS_STATUS(status));
}

VANDREL_EXPORT int VandrelIdentify(int fd, uint16_t *chipId,
                                   uint16_t *version) {
  if (!VANDREL_PORT_OWNED(fd)) return finish(__func__, kStatusNoPort);
  std::array<uint8_t, kIdentityLength> bytes{};
  const int status =
      ReadMemory(fd, kIdentityAddress, kIdentityLength, bytes.data());
  if (!VANDREL_CHECK(status == kStatusSuccess)) return finish(__func__, status);
  if (chipId != nullptr)
    *chipId = static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
  if (version != nullptr) {
    *version = static_cast<uint16_t>(bytes[kVersionOffset] << 8 |
                                     bytes[kVersionOffset + 1]);
  }
  return finish(__func__, kStatusSuccess);
}

VANDREL_EXPORT int VandrelVerifyImage(int fd, const char *imagePath,
                                      VandrelVerifyResult *result) {
  if (!VANDREL_PORT_OWNED(fd)) return finish(__func__, kStatusNoPort);
  if (result != nullptr) *result = {};
  ImageBytes bytes;
  const int status = readImage(imagePath, bytes, __func__);
  if (status != kStatusSuccess) return finish(__func__, status);
  return finish(__func__, vandrel::readback::verifyBytes(fd, bytes, result));
}

namespace {

// The session of a whole verification, once the image and its password
// are had: unlock, speed, compare, and leave the loader also after a
// failure, so that the application runs again.
int verifySession(const char *devicePath, const ImageBytes &bytes,
                  const std::array<uint8_t, kPasswordLength> &password,
                  VandrelVerifyResult *result) {
  int fd = -1;
  int status = VandrelOpenLoader(devicePath, &fd);
  if (status != kStatusSuccess) return status;
  status = VandrelUnlock(fd, password.data());
  if (status == kStatusSuccess) status = VandrelRaiseSpeed(fd);
  if (status == kStatusSuccess) {
    status = vandrel::readback::verifyBytes(fd, bytes, result);
  }
  const int closed = VandrelCloseLoader(fd);
  return status != kStatusSuccess ? status : closed;
}

}  // namespace

VANDREL_EXPORT int VandrelVerify(const char *devicePath, const char *imagePath,
                                 VandrelVerifyResult *result) {
  if (result != nullptr) *result = {};
  // Everything that can refuse the image does so before the port opens.
  ImageBytes bytes;
  std::array<uint8_t, kPasswordLength> password{};
  const int status = imagePassword(imagePath, bytes, password, __func__);
  if (status != kStatusSuccess) return finish(__func__, status);
  return finish(__func__, verifySession(devicePath, bytes, password, result));
}

VANDREL_EXPORT int VandrelVerifyBytes(const char *devicePath,
                                      const VandrelImage *image,
                                      VandrelVerifyResult *result) {
  if (result != nullptr) *result = {};
  if (!VANDREL_CHECK(image != nullptr)) {
    return finish(__func__, kStatusUnexpected);
  }
  std::array<uint8_t, kPasswordLength> password{};
  const char *name = image->name.empty() ? nullptr : image->name.c_str();
  const int status = vectorTable(image->bytes, name, password, __func__);
  if (status != kStatusSuccess) return finish(__func__, status);
  return finish(__func__,
                verifySession(devicePath, image->bytes, password, result));
}

VANDREL_EXPORT int VandrelVerifyImageBytes(int fd, const VandrelImage *image,
                                           VandrelVerifyResult *result) {
  if (result != nullptr) *result = {};
  if (!VANDREL_CHECK(image != nullptr)) {
    return finish(__func__, kStatusUnexpected);
  }
  return finish(__func__,
                vandrel::readback::verifyBytes(fd, image->bytes, result));
}
