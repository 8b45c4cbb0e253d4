#include "pty_port.h"

#include <asm/termbits.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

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
  if (!link_.empty()) unlink(link_.c_str());
  link_.clear();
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
