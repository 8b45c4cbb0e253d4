// SPDX-License-Identifier: MIT
// A bootstrap loader played from the master side of a pseudo-terminal, for
// tests of the frame layer, the commands and the image transfer. The library
// under test talks on the slave side, set raw with VMIN 0 and a chosen VTIME,
// just as the serial port would set it, but without any registry service.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/loader_frames.h"
#include "support/pty_pair.h"

namespace vandrel::test {

// A raw line to the library: the slave side for the host, the master side
// for the test, which writes the loader's bytes and reads the host's.
class LoaderLine {
 public:
  // vtimeDeciseconds is the read timeout of the host side; keep it short
  // where a test waits for silence.
  explicit LoaderLine(int vtimeDeciseconds = 20, uint32_t speed = 9600);
  LoaderLine(const LoaderLine &) = delete;
  LoaderLine &operator=(const LoaderLine &) = delete;

  int host() const { return host_; }
  int peer() const { return pty_.master(); }

  // Bytes that the host will read, queued in the pty ahead of the call.
  void queue(const Bytes &bytes) const;
  // What the host wrote: up to `count` bytes, waiting at most `timeout`.
  Bytes written(size_t count = 4096, std::chrono::milliseconds timeout =
                                         std::chrono::milliseconds(50)) const;
  // The line speed of the host side in bits per second.
  uint32_t speed() const { return pty_.slaveSpeed(); }

 private:
  PtyPair pty_;
  int host_ = -1;
};

// A loader that answers from a thread: every synchronisation byte with 0x90,
// every command frame with the next reply of its script (an acknowledgement
// 0x90 once the script is used up). It records the frames it received.
class ScriptedLoader {
 public:
  // nullopt: give no answer at all to that frame.
  using Reply = std::optional<Bytes>;

  struct Frame {
    uint8_t command = 0;
    uint16_t address = 0;
    uint16_t lengthField = 0;
    Bytes data;
    bool checksumValid = false;
    bool lengthsAgree = false;  // L1 == L2
    uint32_t speedWhenReceived = 0;
  };

  explicit ScriptedLoader(std::deque<Reply> replies = {},
                          int vtimeDeciseconds = 20);
  // Stops the thread; never waits longer than one poll interval.
  ~ScriptedLoader();
  ScriptedLoader(const ScriptedLoader &) = delete;
  ScriptedLoader &operator=(const ScriptedLoader &) = delete;

  int host() const { return line_.host(); }
  uint32_t speed() const { return line_.speed(); }
  std::vector<Frame> frames() const;
  // Bytes that came where a synchronisation byte was due.
  Bytes stray() const;

 private:
  void run();
  bool receive(uint8_t *buffer, size_t count);
  void answer(const Bytes &bytes);

  LoaderLine line_;
  std::deque<Reply> replies_;
  mutable std::mutex mutex_;
  std::vector<Frame> frames_;
  Bytes stray_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace vandrel::test
