// SPDX-License-Identifier: MIT
#include "pty_port.h"

#include <asm/termbits.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace sim {

static_assert(sizeof(termios2) <= 64, "termios2 does not fit the saved room");

bool PtyPort::open(const std::string &link, std::string &error) {
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
    error =
        std::string("cannot make a pseudo-terminal: ") + std::strerror(errno);
    return false;
  }
  fcntl(master_, F_SETFD, FD_CLOEXEC);
  int on = 1;
  if (ioctl(master_, TIOCPKT, &on) != 0) {
    error = std::string("cannot set packet mode: ") + std::strerror(errno);
    return false;
  }
  char name[128];
  if (ptsname_r(master_, name, sizeof name) != 0) {
    error = std::string("ptsname: ") + std::strerror(errno);
    return false;
  }
  slave_ = name;
  termios2 t{};
  if (ioctl(master_, TCGETS2, &t) != 0) {
    error = std::string("cannot read the terminal settings: ") +
            std::strerror(errno);
    return false;
  }
  std::memcpy(initial_, &t, sizeof t);
  watch_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch_ < 0 || inotify_add_watch(watch_, slave_.c_str(), IN_OPEN) < 0) {
    error = std::string("cannot watch ") + slave_ + ": " + std::strerror(errno);
    return false;
  }

  struct stat st {};
  if (lstat(link.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) {
      error = link + " exists and is not a symbolic link";
      return false;
    }
    unlink(link.c_str());
  }
  if (symlink(slave_.c_str(), link.c_str()) != 0) {
    error = "cannot link " + link + ": " + std::strerror(errno);
    return false;
  }
  link_ = link;
  return true;
}

void PtyPort::close() {
  if (master_ >= 0) ::close(master_);
  master_ = -1;
  if (watch_ >= 0) ::close(watch_);
  watch_ = -1;
  if (!link_.empty()) unlink(link_.c_str());
  link_.clear();
}

void PtyPort::takeOpenEvents() {
  alignas(inotify_event) char events[1024];
  while (watch_ >= 0 && read(watch_, events, sizeof events) > 0) {
  }
}

bool PtyPort::readPacket(uint8_t *buffer, size_t size, Packet &packet) {
  packet = {};
  if (master_ < 0) return false;
  // A packet is a status byte: 0 followed by data, or flags alone.
  uint8_t raw[4097];
  const size_t want = std::min(size, sizeof raw - 1) + 1;
  ssize_t n = read(master_, raw, want);
  if (n <= 0) return false;  // EAGAIN, or EIO while no host holds the line
  if (raw[0] != TIOCPKT_DATA) {
    packet.flushedOutput = (raw[0] & TIOCPKT_FLUSHWRITE) != 0;
    return true;
  }
  packet.count = static_cast<size_t>(n - 1);
  std::memcpy(buffer, raw + 1, packet.count);
  return true;
}

size_t PtyPort::bytesWaiting() const {
  int count = 0;
  if (master_ < 0 || ioctl(master_, FIONREAD, &count) != 0) return 0;
  return count > 0 ? static_cast<size_t>(count) : 0;
}

uint32_t PtyPort::hostTxSpeed() const {
  termios2 t{};
  if (master_ < 0 || ioctl(master_, TCGETS2, &t) != 0) return 0;
  return t.c_ospeed;
}

uint32_t PtyPort::hostRxSpeed() const {
  termios2 t{};
  if (master_ < 0 || ioctl(master_, TCGETS2, &t) != 0) return 0;
  // A zero input speed means "the same as the output speed".
  return t.c_ispeed != 0 ? t.c_ispeed : t.c_ospeed;
}

void PtyPort::restoreInitialSettings() {
  if (master_ < 0) return;
  termios2 t{};
  std::memcpy(&t, initial_, sizeof t);
  ioctl(master_, TCSETS2, &t);
}

}  // namespace sim
