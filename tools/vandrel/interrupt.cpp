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
  // Never through a new open: the kernel raises DTR and RTS on every open,
  // and the close after it would drop them (HUPCL), which on most wirings
  // holds the MCU in reset or leaves TEST high.
  return restoreOn(fd_.get());
}

bool DeviceSettings::restoreOn(int fd) const {
  if (!settings_ || fd < 0) return false;
  // HUPCL stays as the port has it now: the library turns it off for the
  // whole job where a hang-up would move the wiring's released lines, and
  // setting it again would undo that at the last close.
  termios settings = *settings_;
  termios now{};
  if (tcgetattr(fd, &now) == 0) {
    settings.c_cflag = (settings.c_cflag & ~HUPCL) | (now.c_cflag & HUPCL);
  }
  return tcsetattr(fd, TCSANOW, &settings) == 0;
}

}  // namespace vandrel::cli
