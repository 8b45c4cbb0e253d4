// SPDX-License-Identifier: MIT
// A pseudo-terminal for tests of the serial port: the test holds the master
// side and hands the slave's path to the code under test. The master sees
// what the slave side was set to (its termios), and every byte written to it.
#pragma once

#include <termios.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace vandrel::test {

class PtyPair {
 public:
  // Opens a fresh master; the slave exists once this returns.
  PtyPair();
  // Closes the master (and the slave, if openSlave() opened it).
  ~PtyPair();
  PtyPair(const PtyPair &) = delete;
  PtyPair &operator=(const PtyPair &) = delete;

  int master() const { return master_; }
  const std::string &slavePath() const { return slavePath_; }

  // Opens the slave for the test itself (O_RDWR | O_NOCTTY); closed by the
  // destructor. Returns the descriptor, or -1.
  int openSlave();

  // Reads from the master until `count` bytes came or `timeout` has passed
  // since the call; returns what came.
  std::string readMaster(size_t count, std::chrono::milliseconds timeout) const;
  // Writes all bytes to the master, so that the slave side can read them.
  bool writeMaster(std::string_view bytes) const;

  // The slave's settings as seen from the master.
  struct termios slaveAttributes() const;
  // Applies settings to the slave through the master.
  bool setSlaveAttributes(const struct termios &attributes) const;
  // The slave's output speed in bits per second, also when it is not one of
  // the standard rates; 0 when it cannot be read.
  uint32_t slaveSpeed() const;

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
};

// The line speed of a terminal in bits per second (TCGETS2); 0 on failure.
// Lives in a file of its own: it needs the kernel's termios headers.
uint32_t terminalLineSpeed(int fd);

}  // namespace vandrel::test
