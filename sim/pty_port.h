// SPDX-License-Identifier: MIT
// The serial line's host end: a pseudo-terminal whose slave side is linked at
// the path the host opens. The MCU's side reads and writes the master.
//
// The termios2 requests live here alone: <asm/termbits.h> clashes with the C
// library's <termios.h>.
//
// The master runs in packet mode: this kernel's pty does not discard what
// the master has not read yet when the host flushes its output
// (tcflush(TCOFLUSH)), it only reports the flush in packet mode. The UART
// needs that report to drop what had not crossed the line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sim {

class PtyPort {
 public:
  PtyPort() = default;
  ~PtyPort() { close(); }
  PtyPort(const PtyPort &) = delete;
  PtyPort &operator=(const PtyPort &) = delete;

  // Opens the master (non-blocking), remembers the slave's initial settings
  // and links the slave at `link` (a stale symbolic link there is replaced).
  bool open(const std::string &link, std::string &error);
  // Closes the master, which hangs up the host, and removes the link.
  void close();
  int fd() const { return master_; }
  // Becomes readable when a host opens the slave: the master reports a
  // hang-up as long as no one holds the slave, so it cannot be polled for
  // the next host.
  int openWatchFd() const { return watch_; }
  // Consumes the open events seen so far.
  void takeOpenEvents();

  // One read from the master: data the host wrote, or the news that the
  // host flushed its output. False when nothing is waiting or no host holds
  // the line.
  struct Packet {
    bool flushedOutput = false;
    size_t count = 0;  // data bytes in the caller's buffer
  };
  // Every read that finds the master empty waits for the kernel's flip
  // buffer work (a context switch), so the caller asks bytesWaiting()
  // rather than reading until EAGAIN.
  bool readPacket(uint8_t *buffer, size_t size, Packet &packet);
  // How many data bytes (statuses aside) wait on the master.
  size_t bytesWaiting() const;
  const std::string &slaveName() const { return slave_; }

  // The speeds the host has set on its side; 0 when they cannot be read.
  uint32_t hostTxSpeed() const;
  uint32_t hostRxSpeed() const;
  // Puts the slave back to the settings it had when the pty was made, so
  // that the next host finds a fresh, cooked terminal. Done through the
  // master: opening the slave would race with a host that opens it.
  void restoreInitialSettings();

 private:
  int master_ = -1;
  int watch_ = -1;
  std::string slave_;
  std::string link_;
  unsigned char initial_[64] = {};  // a struct termios2, kept opaque here
};

}  // namespace sim
