// SPDX-License-Identifier: MIT
#include "readback_session.h"

#include <Vandrel.h>
#include <unistd.h>

#include "core/loader_key.h"
#include "core/read_back.h"
#include "interrupt.h"

namespace vandrel::cli {

namespace {

// A stop signal that came during `step`: the session leaves the loader and
// closes the port now, and the result says so. Within the library's bounded
// waits (SA_RESTART keeps them going), so the stop takes at most one
// exchange's timeout.
bool stopped(LoaderSession &session, SessionStep step, SessionResult &result) {
  const int signal = pendingStopSignal();
  if (signal == 0) return false;
  result.signal = signal;
  result.step = step;
  result.left = session.leave() == kStatusSuccess;
  return true;
}

}  // namespace

LineHold::LineHold(const std::string &devicePath)
    : fd_(openPortQuietly(devicePath)) {}

LoaderSession::~LoaderSession() { leave(); }

int LoaderSession::enter(const std::string &devicePath) {
  return VandrelOpenLoader(devicePath.c_str(), &fd_);
}

bool LoaderSession::answers() {
  return fd_ != -1 && VandrelLoaderAnswers(fd_) == kStatusSuccess;
}

int LoaderSession::restart() { return VandrelRestartLoader(fd_); }

int LoaderSession::unlock(const std::array<uint8_t, 32> &password) {
  return VandrelUnlock(fd_, password.data());
}

int LoaderSession::raiseSpeed() { return VandrelRaiseSpeed(fd_); }

int LoaderSession::read(
    const std::vector<AddressRange> &ranges, MemoryImage &found,
    const std::function<void(uint32_t, uint32_t)> &progress) {
  uint32_t total = 0;
  for (const AddressRange &range : ranges) total += range.end - range.first;
  uint32_t done = 0;
  for (const AddressRange &range : ranges) {
    std::vector<uint8_t> bytes(range.end - range.first);
    const int status = VandrelReadMemory(
        fd_, range.first, static_cast<uint32_t>(bytes.size()), bytes.data());
    if (status != kStatusSuccess) return status;
    for (uint32_t i = 0; i < bytes.size(); ++i) {
      found.set(range.first + i, bytes[i]);
    }
    done += static_cast<uint32_t>(bytes.size());
    if (progress) progress(done, total);
    if (pendingStopSignal() != 0) break;
  }
  return kStatusSuccess;
}

int LoaderSession::leave() {
  if (fd_ == -1) return kStatusSuccess;
  const int status = VandrelCloseLoader(fd_);
  fd_ = -1;
  return status;
}

// The steps every read-back runs, in order; the first failure or a stop
// signal ends it, and the session leaves the loader on its way out.
SessionResult readRanges(
    const std::string &devicePath, const std::array<uint8_t, 32> &password,
    const std::vector<AddressRange> &ranges, MemoryImage &found,
    const std::function<void(uint32_t, uint32_t)> &progress) {
  LoaderSession session;
  SessionResult stop;
  int status = session.enter(devicePath);
  if (stopped(session, SessionStep::kEnter, stop)) return stop;
  if (status != kStatusSuccess) return {status, SessionStep::kEnter};
  status = session.unlock(password);
  if (stopped(session, SessionStep::kUnlock, stop)) return stop;
  if (status != kStatusSuccess) return {status, SessionStep::kUnlock};
  status = session.raiseSpeed();
  if (stopped(session, SessionStep::kSpeed, stop)) return stop;
  if (status != kStatusSuccess) return {status, SessionStep::kSpeed};
  // Unlocked, the chip's factory calibration is kept for the next flash.
  status = VandrelKeepSegmentA(session.fd(), devicePath.c_str(),
                               password.data(), nullptr);
  if (status != kStatusSuccess) return {status, SessionStep::kRead};
  status = session.read(ranges, found, progress);
  if (stopped(session, SessionStep::kRead, stop)) return stop;
  if (status != kStatusSuccess) return {status, SessionStep::kRead};
  status = session.leave();
  if (status != kStatusSuccess) return {status, SessionStep::kLeave};
  return {};
}

SessionResult identify(const std::string &devicePath,
                       const std::array<uint8_t, 32> *password,
                       LoaderIdentity &identity) {
  LoaderSession session;
  SessionResult stop;
  int status = session.enter(devicePath);
  if (stopped(session, SessionStep::kEnter, stop)) return stop;
  if (status != kStatusSuccess) return {status, SessionStep::kEnter};
  identity.answered = session.answers();
  if (stopped(session, SessionStep::kSync, stop)) return stop;
  if (!identity.answered) return {kStatusTimeout, SessionStep::kSync};
  if (password != nullptr) {
    // After the lone synchronisation the loader takes the next byte as a
    // frame's head: start it afresh for the password's own.
    status = session.restart();
    if (stopped(session, SessionStep::kEnter, stop)) return stop;
    if (status != kStatusSuccess) return {status, SessionStep::kEnter};
    status = session.unlock(*password);
    if (stopped(session, SessionStep::kUnlock, stop)) return stop;
    if (status != kStatusSuccess) return {status, SessionStep::kUnlock};
    status = VandrelIdentify(session.fd(), &identity.chipId, &identity.version);
    if (status != kStatusSuccess) return {status, SessionStep::kRead};
    MemoryImage bytes;
    status = session.read({{kLoaderKeyAddress, kLoaderKeyAddress + 2}}, bytes);
    if (stopped(session, SessionStep::kRead, stop)) return stop;
    if (status != kStatusSuccess) return {status, SessionStep::kRead};
    identity.key = loaderKey(bytes).value_or(0);
    status = VandrelKeepSegmentA(session.fd(), devicePath.c_str(),
                                 password->data(), identity.segmentA.data());
    if (stopped(session, SessionStep::kRead, stop)) return stop;
    if (status != kStatusSuccess) return {status, SessionStep::kRead};
    identity.segmentAValid = VandrelSegmentAValid(identity.segmentA.data());
    identity.read = true;
  }
  status = session.leave();
  if (status != kStatusSuccess) return {status, SessionStep::kLeave};
  return {};
}

}  // namespace vandrel::cli
