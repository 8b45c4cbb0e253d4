#include "loader_session.h"

#include <Vandrel.h>

#include "read_back.h"

namespace vandrel::cli {

namespace {

// The loader's RX password command, with the fields the library's own
// password frame carries.
constexpr uint8_t kRxPassword = 0x10;
constexpr uint32_t kPasswordAddress = 0xFFFF;
constexpr uint32_t kPasswordLength = 0xFFFF;
constexpr int kFastBaudRate = 38400;

}  // namespace

LoaderSession::~LoaderSession() { leave(); }

int LoaderSession::enter(const std::string &devicePath) {
  fd_ = OpenSerialPort(devicePath.c_str());
  if (fd_ == -1) return kStatusNoPort;
  int status = ReleaseLines(fd_);
  if (status == kStatusSuccess) status = EnterBslMode(fd_);
  return status;
}

bool LoaderSession::answers() {
  return fd_ != -1 && EstablishSync(fd_) == kStatusSuccess;
}

int LoaderSession::unlock(const std::array<uint8_t, 32> &password) {
  int status = SendMessage(fd_, kRxPassword, kPasswordAddress, kPasswordLength,
                           password.data(), password.size());
  if (status == kStatusSuccess) status = WaitForAck(fd_);
  return status;
}

int LoaderSession::raiseSpeed() { return ChangeBaudRate(fd_, kFastBaudRate); }

int LoaderSession::read(
    const std::vector<AddressRange> &ranges, MemoryImage &found,
    const std::function<void(uint32_t, uint32_t)> &progress) {
  const std::vector<AddressRange> blocks = readBlocks(ranges);
  uint32_t total = 0;
  for (const AddressRange &block : blocks) total += block.end - block.first;
  uint32_t done = 0;
  for (const AddressRange &block : blocks) {
    std::array<uint8_t, kReadBlockLength> buffer{};
    const uint32_t length = block.end - block.first;
    const int status = ReadMemory(fd_, block.first, length, buffer.data());
    if (status != kStatusSuccess) return status;
    for (uint32_t i = 0; i < length; ++i) found.set(block.first + i, buffer[i]);
    done += length;
    if (progress) progress(done, total);
  }
  return kStatusSuccess;
}

int LoaderSession::leave() {
  if (fd_ == -1) return kStatusSuccess;
  const int left = LeaveBslMode(fd_);
  const int closed = CloseSerialPort(fd_);
  fd_ = -1;
  if (left != kStatusSuccess) return left;
  return closed == 0 ? kStatusSuccess : kStatusDeviceError;
}

}  // namespace vandrel::cli
