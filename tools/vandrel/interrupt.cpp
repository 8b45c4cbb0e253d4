// SPDX-License-Identifier: MIT
#include "interrupt.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "common/port_lock.h"

namespace vandrel::cli {
namespace {

volatile sig_atomic_t gStopSignal = 0;

void noteSignal(int signal) {
  if (gStopSignal == 0) gStopSignal = signal;
}

}  // namespace

int openPortQuietly(const std::string &path) {
  // An open raises DTR and RTS, which on an adapter wired to reset would hold
  // the MCU in reset under the other job's transfer.
  std::string holder;
  if (vandrel::common::portPathLocked(path.c_str(), holder)) {
    errno = EWOULDBLOCK;
    return -1;
  }
  // O_NONBLOCK: a serial line without carrier must not block the open.
  return open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

void installStopSignals() {
  struct sigaction action {};
  action.sa_handler = noteSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // What a dropped ssh session or a closed terminal sends.
  sigaction(SIGHUP, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  // A file size limit makes a write fail (EFBIG), which vandrel reports,
  // instead of killing it with the port open.
  std::signal(SIGXFSZ, SIG_IGN);
}

int pendingStopSignal() { return gStopSignal; }

bool DeviceSettings::saveAndHold(const std::string &path) {
  release();
  settings_.reset();
  path_ = path;
  fd_.reset(openPortQuietly(path));
  if (fd_.get() < 0) return false;
  // Another job holds the port (the library locks it at open): its
  // settings are that job's, and putting them back later would change the
  // line under its transfer. Nothing is saved then, so nothing is restored.
  // Asked without taking the lock: even a lock held for a moment would make
  // the other job's own open fail.
  std::string holder;
  if (vandrel::common::portPathLocked(path.c_str(), holder)) return false;
  termios settings{};
  if (tcgetattr(fd_.get(), &settings) == 0) settings_ = settings;
  return settings_.has_value();
}

void DeviceSettings::release() { fd_.reset(); }

bool DeviceSettings::restore() const {
  if (!settings_) return false;
  // Saved before another job locked the port, these are not that job's
  // settings: put back now, they would change the line under its transfer.
  std::string holder;
  if (vandrel::common::portPathLocked(path_.c_str(), holder)) return false;
  if (fd_.get() >= 0) return restoreOn(fd_.get());
  const UniqueFd fd(openPortQuietly(path_));
  return restoreOn(fd.get());
}

bool DeviceSettings::restoreOn(int fd) const {
  return settings_ && fd >= 0 && tcsetattr(fd, TCSANOW, &*settings_) == 0;
}

}  // namespace vandrel::cli
