// SPDX-License-Identifier: MIT
// Failures that a pseudo-terminal cannot be made to produce, on an open
// port: tcdrain, tcsetattr, write and read that fail with a chosen errno,
// and a flock that finds the port locked (another job that locked it between
// the library's look at the holders and its own lock).
//
// Include it in exactly one source file of a test program: it defines those
// functions (and tcflush) in the program itself, so the library's plain
// calls reach them first. Each forwards to the C library's own function
// unless the test armed a failure for that descriptor. tcsetattr also keeps
// a copy of the settings it was given, which is how a test sees the
// character format applied to a pty (the pty driver drops PARENB and CSIZE,
// so reading them back shows nothing); tcflush counts the calls on one
// chosen descriptor.
#pragma once

#include <dlfcn.h>
#include <errno.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace vandrel::test::seam {

// Calls on `fd` fail from call number `skip` (counting from 0) on, then
// every `every`-th call after it; the others go through.
struct Arm {
  std::atomic<int> fd{-2};  // the descriptor to fail on; -2: none
  std::atomic<int> error{0};
  std::atomic<int> skip{0};
  std::atomic<int> every{1};
  std::atomic<int> calls{0};  // calls seen on fd since armed
};

inline Arm tcdrainArm;
inline Arm tcsetattrArm;
inline Arm writeArm;
inline Arm readArm;
inline Arm flockArm;

inline std::atomic<int> flushFd{-2};
inline std::atomic<int> flushCalls{0};

inline std::mutex capturedMutex;
inline struct termios lastApplied {};
inline int lastAppliedFd = -2;

inline void arm(Arm &which, int fd, int error, int skip = 0, int every = 1) {
  which.calls = 0;
  which.skip = skip;
  which.every = every;
  which.error = error;
  which.fd = fd;
}

// Counts the tcflush calls on `fd` from now on.
inline void countFlushes(int fd) {
  flushCalls = 0;
  flushFd = fd;
}

inline void disarmAll() {
  for (Arm *which :
       {&tcdrainArm, &tcsetattrArm, &writeArm, &readArm, &flockArm}) {
    which->fd = -2;
    which->calls = 0;
  }
  flushFd = -2;
  std::lock_guard lock(capturedMutex);
  lastAppliedFd = -2;
}

// True when this call on fd is to fail; counts the call either way.
inline bool shouldFail(Arm &which, int fd) {
  if (fd != which.fd.load()) return false;
  const int seen = which.calls.fetch_add(1);
  if (seen < which.skip.load()) return false;
  return (seen - which.skip.load()) % which.every.load() == 0;
}

template <typename Function>
Function next(const char *name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace vandrel::test::seam

extern "C" int tcdrain(int fd) {
  namespace seam = vandrel::test::seam;
  static const auto real = seam::next<int (*)(int)>("tcdrain");
  if (seam::shouldFail(seam::tcdrainArm, fd)) {
    errno = seam::tcdrainArm.error;
    return -1;
  }
  return real(fd);
}

extern "C" int tcsetattr(int fd, int action,
                         const struct termios *attributes) noexcept {
  namespace seam = vandrel::test::seam;
  static const auto real =
      seam::next<int (*)(int, int, const struct termios *)>("tcsetattr");
  {
    std::lock_guard lock(seam::capturedMutex);
    seam::lastApplied = *attributes;
    seam::lastAppliedFd = fd;
  }
  if (seam::shouldFail(seam::tcsetattrArm, fd)) {
    errno = seam::tcsetattrArm.error;
    return -1;
  }
  return real(fd, action, attributes);
}

extern "C" int tcflush(int fd, int queue) noexcept {
  namespace seam = vandrel::test::seam;
  static const auto real = seam::next<int (*)(int, int)>("tcflush");
  if (fd == seam::flushFd.load()) ++seam::flushCalls;
  return real(fd, queue);
}

extern "C" ssize_t write(int fd, const void *buffer, size_t count) {
  namespace seam = vandrel::test::seam;
  static const auto real =
      seam::next<ssize_t (*)(int, const void *, size_t)>("write");
  if (seam::shouldFail(seam::writeArm, fd)) {
    errno = seam::writeArm.error;
    return -1;
  }
  return real(fd, buffer, count);
}

extern "C" ssize_t read(int fd, void *buffer, size_t count) {
  namespace seam = vandrel::test::seam;
  static const auto real = seam::next<ssize_t (*)(int, void *, size_t)>("read");
  if (seam::shouldFail(seam::readArm, fd)) {
    errno = seam::readArm.error;
    return -1;
  }
  return real(fd, buffer, count);
}

extern "C" int flock(int fd, int operation) noexcept {
  namespace seam = vandrel::test::seam;
  static const auto real = seam::next<int (*)(int, int)>("flock");
  if (seam::shouldFail(seam::flockArm, fd)) {
    errno = seam::flockArm.error;
    return -1;
  }
  return real(fd, operation);
}
