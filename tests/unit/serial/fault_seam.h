// Failures that a pseudo-terminal cannot be made to produce: tcdrain,
// tcsetattr and write on an open port. Included by exactly one test file of a
// program, it defines those three functions in the test program itself, so
// the library's plain calls reach them first; each forwards to the C
// library's own function unless the test armed a failure for that
// descriptor. tcsetattr also keeps a copy of the settings it was given, which
// is how a test sees the character format applied to a pty (the pty driver
// drops PARENB and CSIZE, so reading them back shows nothing).
#pragma once

#include <dlfcn.h>
#include <errno.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace fault_seam {

struct Arm {
  std::atomic<int> fd{-2};    // the descriptor to fail on; -2: none
  std::atomic<int> error{0};  // errno of the failure
  std::atomic<int> skip{0};   // calls on fd that still succeed first
  std::atomic<int> calls{0};  // calls seen on fd since armed
};

inline Arm tcdrainArm;
inline Arm tcsetattrArm;
inline Arm writeArm;

inline std::mutex capturedMutex;
inline struct termios lastApplied {};
inline int lastAppliedFd = -2;

inline void arm(Arm &which, int fd, int error, int skip = 0) {
  which.calls = 0;
  which.skip = skip;
  which.error = error;
  which.fd = fd;
}

inline void disarmAll() {
  for (Arm *which : {&tcdrainArm, &tcsetattrArm, &writeArm}) {
    which->fd = -2;
    which->calls = 0;
  }
  std::lock_guard lock(capturedMutex);
  lastAppliedFd = -2;
}

// True when this call on fd is to fail; counts the call either way.
inline bool shouldFail(Arm &which, int fd) {
  if (fd != which.fd.load()) return false;
  const int seen = which.calls.fetch_add(1);
  return seen >= which.skip.load();
}

template <typename Function>
Function next(const char *name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace fault_seam

extern "C" int tcdrain(int fd) {
  static const auto real = fault_seam::next<int (*)(int)>("tcdrain");
  if (fault_seam::shouldFail(fault_seam::tcdrainArm, fd)) {
    errno = fault_seam::tcdrainArm.error;
    return -1;
  }
  return real(fd);
}

extern "C" int tcsetattr(int fd, int action,
                         const struct termios *attributes) noexcept {
  static const auto real =
      fault_seam::next<int (*)(int, int, const struct termios *)>("tcsetattr");
  {
    std::lock_guard lock(fault_seam::capturedMutex);
    fault_seam::lastApplied = *attributes;
    fault_seam::lastAppliedFd = fd;
  }
  if (fault_seam::shouldFail(fault_seam::tcsetattrArm, fd)) {
    errno = fault_seam::tcsetattrArm.error;
    return -1;
  }
  return real(fd, action, attributes);
}

extern "C" ssize_t write(int fd, const void *buffer, size_t count) {
  static const auto real =
      fault_seam::next<ssize_t (*)(int, const void *, size_t)>("write");
  if (fault_seam::shouldFail(fault_seam::writeArm, fd)) {
    errno = fault_seam::writeArm.error;
    return -1;
  }
  return real(fd, buffer, count);
}
