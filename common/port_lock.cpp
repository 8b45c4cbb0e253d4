#include "common/port_lock.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace vandrel::common {

int lockPort(int fd) {
  int result = 0;
  do {
    result = flock(fd, LOCK_EX | LOCK_NB);
  } while (result == -1 && errno == EINTR);
  return result;
}

namespace {

// True when a process holds a lock on the device; `holder` names it, or is
// empty when this host cannot see it (another pid namespace shows pid 0).
bool findLockHolder(const struct stat &device, std::string &holder) {
  // Lines such as "1: FLOCK  ADVISORY  WRITE 2417 00:1a:3 0 EOF": the pid of
  // the holder, then the file as major:minor (hex) of its file system and
  // inode. Waiters ("1: -> FLOCK ...") are not holders.
  std::ifstream locks("/proc/locks");
  std::string line;
  while (std::getline(locks, line)) {
    char kind[16] = {};
    char mode[16] = {};
    char access[16] = {};
    long pid = 0;
    unsigned devMajor = 0;
    unsigned devMinor = 0;
    uintmax_t inode = 0;
    int id = 0;
    if (std::sscanf(line.c_str(), "%d: %15s %15s %15s %ld %x:%x:%" SCNuMAX, &id,
                    kind, mode, access, &pid, &devMajor, &devMinor,
                    &inode) != 8) {
      continue;
    }
    if (std::strcmp(kind, "FLOCK") != 0 || devMajor != major(device.st_dev) ||
        devMinor != minor(device.st_dev) || inode != device.st_ino) {
      continue;
    }
    holder.clear();
    if (pid <= 0) return true;
    std::string name;
    char number[24];
    std::snprintf(number, sizeof number, "%ld", pid);
    std::ifstream comm(std::string("/proc/") + number + "/comm");
    std::getline(comm, name);
    holder = std::string("process ") + number;
    if (!name.empty()) holder += " (" + name + ")";
    return true;
  }
  return false;
}

}  // namespace

std::string portLockHolder(int fd) {
  struct stat device {};
  std::string holder;
  if (fstat(fd, &device) == 0) findLockHolder(device, holder);
  return holder;
}

bool portPathLocked(const char *path, std::string &holder) {
  holder.clear();
  struct stat device {};
  if (path == nullptr || stat(path, &device) == -1) return false;
  return findLockHolder(device, holder);
}

}  // namespace vandrel::common
