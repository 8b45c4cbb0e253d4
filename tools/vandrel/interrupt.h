// SPDX-License-Identifier: MIT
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
// - vandrel never opens the port itself, neither before the job nor to put
//   settings back: every open raises DTR and RTS, and the close after it
//   would drop them (HUPCL), which on most wirings holds the MCU in reset or
//   leaves TEST high. A refusal before the library's open moves no line.
// - At the next callback after a signal, while the port is open, vandrel
//   closes it with the exported CloseSerialPort(gSerialPortFileDescriptor):
//   the library's own close, which drains, puts back the settings the
//   library saved (with HUPCL off where the wiring needs it), leaves the
//   lines released as the job's own end does and closes the line-service
//   connection. A close whose drain fails is tried once more with the output
//   discarded. Then vandrel prints the final line and exits from the
//   callback, so the library never touches the closed descriptor again.
//   Every callback comes between two exchanges with the loader, with both
//   control lines in their rest state, so nothing is cut in the middle of a
//   line change.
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

#include <string>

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

}  // namespace vandrel::cli
