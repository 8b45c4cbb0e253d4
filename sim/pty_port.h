// The serial line's host end: a pseudo-terminal whose slave side is linked at
// the path the host opens. The MCU's side reads and writes the master.
//
// The termios2 requests live here alone: <asm/termbits.h> clashes with the C
// library's <termios.h>.
#pragma once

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
  std::string slave_;
  std::string link_;
  unsigned char initial_[64] = {};  // a struct termios2, kept opaque here
};

}  // namespace sim
