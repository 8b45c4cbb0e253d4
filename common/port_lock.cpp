// SPDX-License-Identifier: MIT
#include "common/port_lock.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/unique_stream.h"

namespace vandrel::common {

int lockPort(int fd) {
  int result = 0;
  do {
    result = flock(fd, LOCK_EX | LOCK_NB);
  } while (result == -1 && errno == EINTR);
  return result;
}

namespace {

// A process as ps shows it: its command line, the words joined by spaces
// and cut to a line's length; its name when the command line is empty (a
// kernel thread) or hidden. A name alone says "exe" for a program started
// through /proc/self/exe, and "vandrel" for every job alike.
std::string commandLine(const std::string &processDir) {
  constexpr size_t kLongest = 100;
  std::string line;
  // Through close-on-exec streams, as every file the library opens.
  if (const UniqueStream cmdline =
          UniqueStream::openFile((processDir + "/cmdline").c_str(), "r")) {
    int c = 0;
    while (line.size() <= kLongest && (c = std::fgetc(cmdline.get())) != EOF) {
      line += c == '\0' ? ' ' : static_cast<char>(c);
    }
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  if (line.size() > kLongest) line = line.substr(0, kLongest - 3) + "...";
  for (char &byte : line) {
    if (static_cast<unsigned char>(byte) < 0x20) byte = '?';
  }
  if (line.empty()) {
    const UniqueStream comm =
        UniqueStream::openFile((processDir + "/comm").c_str(), "r");
    char command[64] = {};
    if (comm && std::fgets(command, sizeof command, comm.get()) != nullptr) {
      line = command;
      if (!line.empty() && line.back() == '\n') line.pop_back();
    }
  }
  return line;
}

// True when a process holds a lock on the device; `holder` names it, or is
// empty when this host cannot see it (another pid namespace shows pid 0).
bool findLockHolder(const struct stat &device, std::string &holder) {
  // Lines such as "1: FLOCK  ADVISORY  WRITE 2417 00:1a:3 0 EOF": the pid of
  // the holder, then the file as major:minor (hex) of its file system and
  // inode. Waiters ("1: -> FLOCK ...") are not holders.
  // Through a close-on-exec stream, as every file the library opens.
  const UniqueStream locks = UniqueStream::openFile("/proc/locks", "r");
  if (!locks) return false;
  char text[256];
  while (std::fgets(text, sizeof text, locks.get()) != nullptr) {
    const std::string line = text;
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
    char number[24];
    std::snprintf(number, sizeof number, "%ld", pid);
    const std::string name = commandLine(std::string("/proc/") + number);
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
