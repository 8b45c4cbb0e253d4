// SPDX-License-Identifier: MIT
#include "support/pty_pair.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vandrel::test {

PtyPair::PtyPair() {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
    ADD_FAILURE() << "cannot open a pseudo-terminal: " << std::strerror(errno);
    return;
  }
  char name[128];
  if (ptsname_r(master_, name, sizeof name) != 0) {
    ADD_FAILURE() << "ptsname_r: " << std::strerror(errno);
    return;
  }
  slavePath_ = name;
}

PtyPair::~PtyPair() {
  if (slave_ >= 0) close(slave_);
  if (master_ >= 0) close(master_);
}

int PtyPair::openSlave() {
  if (slave_ < 0) slave_ = open(slavePath_.c_str(), O_RDWR | O_NOCTTY);
  return slave_;
}

std::string PtyPair::readMaster(size_t count,
                                std::chrono::milliseconds timeout) const {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  std::string got;
  while (got.size() < count) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - Clock::now());
    if (left.count() <= 0) break;
    pollfd waiting{master_, POLLIN, 0};
    const int ready = poll(&waiting, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[512];
    const size_t want = std::min(sizeof buffer, count - got.size());
    const ssize_t n = read(master_, buffer, want);
    // EIO: no slave is open any more, so nothing else can come.
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
  }
  return got;
}

bool PtyPair::writeMaster(std::string_view bytes) const {
  while (!bytes.empty()) {
    const ssize_t n = write(master_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

struct termios PtyPair::slaveAttributes() const {
  struct termios attributes {};
  if (tcgetattr(master_, &attributes) != 0) {
    ADD_FAILURE() << "tcgetattr on the master: " << std::strerror(errno);
  }
  return attributes;
}

bool PtyPair::setSlaveAttributes(const struct termios &attributes) const {
  return tcsetattr(master_, TCSANOW, &attributes) == 0;
}

uint32_t PtyPair::slaveSpeed() const { return terminalLineSpeed(master_); }

}  // namespace vandrel::test
