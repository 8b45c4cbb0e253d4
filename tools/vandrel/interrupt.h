// Ending a flash cleanly on SIGINT, SIGTERM or SIGHUP (the other commands
// check for a stop between their own steps).
//
// The library has no cancel call and runs the whole job inside Vandrel() on
// our thread, so the stop is made from the one place where vandrel gets
// control back during the job: its log and progress callbacks.
//
// - The signal handler only notes the signal (SA_RESTART, so the library's
//   blocking reads and writes go on undisturbed rather than failing with
//   EINTR; the library's sleeps may end early, which is harmless because
//   the job is abandoned at the next report anyway).
// - Before it calls Vandrel, vandrel saves the device's terminal settings
//   itself (DeviceSettings) and keeps its descriptor open until the library
//   has the port open ("using <device>"). Closing it earlier would hang up
//   the line just before the library's open: a pseudo-terminal's far side
//   (the simulator) puts the settings back when the last opener closes, and
//   doing that late would undo the library's raw mode.
// - At the next callback after a signal, while the port is open, vandrel
//   closes it with the exported CloseSerialPort(gSerialPortFileDescriptor):
//   the library's own close, which drains, puts back the settings the
//   library saved and closes the line-service connection. Then vandrel puts
//   back its own saved settings as well (a fallback for a close that failed
//   before restoring), prints the final line and exits from the callback, so
//   the library never touches the closed descriptor again. When the close
//   fails (a drain that fails leaves the descriptor open, and an exclusive
//   tty refuses a second open), the saved settings go back through the
//   library's still open descriptor instead, and the exit closes it. Every
//   callback comes between two exchanges with the loader, with both control
//   lines in their rest state, so nothing is cut in the middle of a line
//   change.
// - While the library is inside OpenSerialPort (its error messages), the
//   stop waits for the open's outcome: the descriptor is not yet known.
// - A signal that arrives after the job's last report is seen when Vandrel
//   returns; the library has then closed the port itself.
// The stop takes effect within the library's longest stretch without a
// report: a 2-second read timeout per exchange, 5 s for the calibration.
// A child process that the parent kills would be quicker, but then nobody
// would put the port's settings back or close the line connection in
// order: the stop has to happen in the process that holds them.
#pragma once

#include <termios.h>

#include <optional>
#include <string>

#include "common/unique_fd.h"

namespace vandrel::cli {

// Installs the handlers for SIGINT, SIGTERM and SIGHUP and ignores SIGPIPE
// (a closed output pipe must not kill the job with the port open) and
// SIGXFSZ.
void installStopSignals();
// The first stop signal received, 0 while none.
int pendingStopSignal();

// Opens the serial device as the library would, without waiting for
// carrier; -1 with errno, EWOULDBLOCK when another job holds the port.
int openPortQuietly(const std::string &path);

class DeviceSettings {
 public:
  DeviceSettings() = default;
  DeviceSettings(const DeviceSettings &) = delete;
  DeviceSettings &operator=(const DeviceSettings &) = delete;
  ~DeviceSettings() { release(); }

  // Opens the device, reads its terminal settings and keeps it open; false
  // when it cannot be opened or read.
  bool saveAndHold(const std::string &path);
  // Closes the descriptor held since saveAndHold, if it is still open.
  void release();
  bool holding() const { return fd_.get() >= 0; }
  // Puts the saved settings back through the held descriptor, never a new
  // open; false when there are none, none is held, or it failed.
  bool restore() const;
  // The same through a descriptor that is still open on the device, with
  // HUPCL left as the device has it.
  bool restoreOn(int fd) const;

 private:
  std::string path_;
  UniqueFd fd_;
  std::optional<termios> settings_;
};

}  // namespace vandrel::cli
