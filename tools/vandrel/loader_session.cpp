#include "loader_session.h"

#include <Vandrel.h>
#include <unistd.h>

#include "core/loader_key.h"
#include "core/read_back.h"
#include "interrupt.h"

namespace vandrel::cli {

namespace {

// The loader's RX password command, with the fields the library's own
// password frame carries.
constexpr uint8_t kRxPassword = 0x10;
constexpr uint32_t kPasswordAddress = 0xFFFF;
constexpr uint32_t kPasswordLength = 0xFFFF;
constexpr int kFastBaudRate = 38400;
// The loader's identity bytes: chip id at 0x0FF0, version at 0x0FFA.
constexpr uint32_t kIdentityAddress = 0x0FF0;
constexpr uint32_t kIdentityLength = 16;
constexpr uint32_t kVersionOffset = 0x0A;

// The steps every read-back runs, in order; the first failure ends it and
// the session leaves the loader on its way out.
SessionResult readWithPassword(
    const std::string &devicePath, const std::array<uint8_t, 32> &password,
    const std::vector<AddressRange> &ranges, MemoryImage &found,
    const std::function<void(uint32_t, uint32_t)> &progress) {
  LoaderSession session;
  int status = session.enter(devicePath);
  if (status != kStatusSuccess) return {status, SessionStep::kEnter};
  status = session.unlock(password);
  if (status != kStatusSuccess) return {status, SessionStep::kUnlock};
  status = session.raiseSpeed();
  if (status != kStatusSuccess) return {status, SessionStep::kSpeed};
  status = session.read(ranges, found, progress);
  if (status != kStatusSuccess) return {status, SessionStep::kRead};
  status = session.leave();
  if (status != kStatusSuccess) return {status, SessionStep::kLeave};
  return {};
}

}  // namespace

LineHold::LineHold(const std::string &devicePath)
    : fd_(openPortQuietly(devicePath)) {}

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

int LoaderSession::restart() { return EnterBslMode(fd_); }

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
    const AddressRange asked = wordsHolding(block);
    const int status =
        ReadMemory(fd_, asked.first, asked.end - asked.first, buffer.data());
    if (status != kStatusSuccess) return status;
    const uint32_t length = block.end - block.first;
    const uint32_t skip = block.first - asked.first;
    for (uint32_t i = 0; i < length; ++i) {
      found.set(block.first + i, buffer[skip + i]);
    }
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

SessionResult readBack(
    const std::string &devicePath, const MemoryImage &image, MemoryImage &found,
    const std::function<void(uint32_t, uint32_t)> &progress) {
  return readWithPassword(devicePath, image.vectorTable(), image.ranges(),
                          found, progress);
}

SessionResult readRanges(
    const std::string &devicePath, const std::array<uint8_t, 32> &password,
    const std::vector<AddressRange> &ranges, MemoryImage &found,
    const std::function<void(uint32_t, uint32_t)> &progress) {
  return readWithPassword(devicePath, password, ranges, found, progress);
}

SessionResult identify(const std::string &devicePath,
                       const std::array<uint8_t, 32> *password,
                       LoaderIdentity &identity) {
  LoaderSession session;
  int status = session.enter(devicePath);
  if (status != kStatusSuccess) return {status, SessionStep::kEnter};
  identity.answered = session.answers();
  if (!identity.answered) return {kStatusTimeout, SessionStep::kSync};
  if (password != nullptr) {
    // After the lone synchronisation the loader takes the next byte as a
    // frame's head: start it afresh for the password's own.
    status = session.restart();
    if (status != kStatusSuccess) return {status, SessionStep::kEnter};
    status = session.unlock(*password);
    if (status != kStatusSuccess) return {status, SessionStep::kUnlock};
    MemoryImage bytes;
    status =
        session.read({{kIdentityAddress, kIdentityAddress + kIdentityLength},
                      {kLoaderKeyAddress, kLoaderKeyAddress + 2}},
                     bytes);
    if (status != kStatusSuccess) return {status, SessionStep::kRead};
    identity.key = loaderKey(bytes).value_or(0);
    const auto word = [&](uint32_t address) {
      return static_cast<uint16_t>(bytes.bytes[address] << 8 |
                                   bytes.bytes[address + 1]);
    };
    identity.chipId = word(kIdentityAddress);
    identity.version = word(kIdentityAddress + kVersionOffset);
    identity.read = true;
  }
  status = session.leave();
  if (status != kStatusSuccess) return {status, SessionStep::kLeave};
  return {};
}

}  // namespace vandrel::cli
