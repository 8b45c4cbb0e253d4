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

}  // namespace vandrel::cli
