// SPDX-License-Identifier: MIT
// A minimal host for driving vandrel-mcu-sim byte by byte in tests, written
// independently of the library: it opens the simulated device raw with
// termios2 speeds and talks to the control-line socket itself.
//
// Every read has a bound: expectations of an answer wait up to kAnswerMs,
// expectations of silence kSilenceMs.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/loader_frames.h"
#include "support/sim_process.h"

namespace vandrel::test {

inline constexpr int kAnswerMs = 2000;
inline constexpr int kSilenceMs = 300;

// The loader's one-byte answer to a frame, or none when it stayed silent.
using Answer = std::optional<uint8_t>;
inline constexpr Answer kAcked = 0x90;
inline constexpr Answer kRefused = 0xA0;
inline constexpr Answer kNone = std::nullopt;

// True when the terminal at `path` has the line discipline's cooked input
// (ICANON), as a freshly made pseudo-terminal has.
bool terminalIsCooked(const std::string &path);

class ScriptedHost {
 public:
  // Opens the simulator's device at 9600 baud and connects to its lines.
  explicit ScriptedHost(const SimProcess &sim);
  ~ScriptedHost();
  ScriptedHost(const ScriptedHost &) = delete;
  ScriptedHost &operator=(const ScriptedHost &) = delete;

  // One request "0 gpio value"; the result code, or -1 when none came.
  int setLine(int gpio, int value);
  // Sends `text` as it is and returns the answer line (without "\n").
  std::string lineRequest(const std::string &text);
  // The loader's entry pattern, each step held `stepMs`.
  void enterLoader(int stepMs = 3);
  // A reset pulse with TEST low: starts the application.
  void resetToApplication(int stepMs = 3);

  void setSpeed(uint32_t baud);
  // Writes once the loader's turnaround has passed: 1.2 ms after the last
  // byte this host read, as the loader guide asks.
  void write(const Bytes &bytes);
  // Writes at once, however soon after the loader's last byte.
  void writeNow(const Bytes &bytes);
  // Up to `count` bytes, whatever came within `timeoutMs`.
  Bytes read(size_t count, int timeoutMs = kAnswerMs);
  // The first byte that came within `timeoutMs`, or none.
  Answer readAnswer(int timeoutMs = kAnswerMs);
  // Discards whatever is waiting.
  void drain();

  // 0x80 answered by 0x90.
  bool sync();
  // Sync, then the frame; the one-byte answer, or nothing.
  Answer command(uint8_t cmd, uint16_t address, uint16_t length,
                 const Bytes &data = {});
  // Sync, the frame, then `answerLength` bytes read as a data frame, right
  // or wrong; nothing when the sync or that many bytes did not come.
  std::optional<DataFrameParts> dataAnswer(uint8_t cmd, uint16_t address,
                                           uint16_t length,
                                           size_t answerLength);
  // Sync, TX data block; the payload of a valid data frame, or nothing.
  std::optional<Bytes> readMemory(uint16_t address, uint16_t length);
  // RX password with 32 bytes of `fill`; the answer.
  Answer password(uint8_t fill = 0xFF);
  // Enter the loader and unlock it with the erased-device password.
  void enterAndUnlock();

  void closePort();
  void reopenPort();

 private:
  void openPort();

  std::string device_;
  int fd_ = -1;
  int lines_ = -1;
  std::chrono::steady_clock::time_point lastHeard_{};
};

}  // namespace vandrel::test
