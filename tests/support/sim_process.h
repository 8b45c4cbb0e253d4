// SPDX-License-Identifier: MIT
// Runs one vandrel-mcu-sim in a temporary directory of its own, for tests.
//
// The constructor creates the directory, starts the simulator with --link,
// --registry, --dump and --trace inside it (plus the extra arguments given)
// and returns once the simulator has printed "ready"; it throws
// std::runtime_error with the reason when that does not happen within 10 s.
// The destructor ends the process if it still runs, reaps it and removes the
// directory, so a failing test leaves nothing behind.
//
// The simulator's standard input is a pipe held by this object: the
// simulator also ends when the object goes away, even if a signal is missed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace vandrel::test {

class SimProcess {
 public:
  explicit SimProcess(std::vector<std::string> extraArgs = {});
  ~SimProcess();
  SimProcess(const SimProcess &) = delete;
  SimProcess &operator=(const SimProcess &) = delete;

  const std::string &dir() const { return dir_; }
  // The simulated serial device (dir/cu.mcu-bsl0).
  const std::string &devicePath() const { return devicePath_; }
  // What VANDREL_REGISTRY must name for a client of this simulator.
  const std::string &registryDir() const { return registryDir_; }
  // The simulator's process id; -1 once it has ended.
  pid_t pid() const;

  // Sends SIGTERM, waits up to 10 s (then SIGKILL) and returns the dump's
  // 65536 bytes, or nothing when the simulator wrote no dump.
  std::vector<uint8_t> stop();
  // Asks for a dump without stopping (SIGUSR1) and returns it once written,
  // waiting at most 5 s; empty when no dump appeared.
  std::vector<uint8_t> dumpNow();
  // False once the process has exited (e.g. after a hang-up fault).
  bool running() const;
  // The exit status as waitpid reports it; -1 while running.
  int waitStatus() const;
  // Closes the simulator's standard input (it then stops by itself).
  void closeStdin();
  // The trace written so far.
  std::string trace() const;

 private:
  void reap(int graceMs);

  std::string dir_;
  std::string devicePath_;
  std::string registryDir_;
  std::string dumpPath_;   // the flash, written at exit and on SIGUSR1
  std::string tracePath_;  // the exchange, frame by frame
  // Its own methods reap; the pointer keeps running() a const question.
  std::unique_ptr<ChildProcess> child_;
};

}  // namespace vandrel::test
