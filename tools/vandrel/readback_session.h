// SPDX-License-Identifier: MIT
// A session with the MCU's loader outside a flash job, through the
// library's read-back calls: open the port and enter the loader, unlock it,
// raise the speed, read, and leave so that the application runs.
// Every call returns a library status (0 on success); the session leaves the
// loader and closes the port when it ends, also after a failure.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/unique_fd.h"
#include "core/memory_image.h"
#include "core/read_back.h"

namespace vandrel::cli {

// Keeps a device open from before the flash job until the read-back after
// it has opened the port itself: so the job's close is no hang-up of the
// line, and nothing (a USB adapter dropping DTR, the simulator putting its
// side back) resets the line between the job and the read-back.
class LineHold {
 public:
  explicit LineHold(const std::string &devicePath);
  LineHold(const LineHold &) = delete;
  LineHold &operator=(const LineHold &) = delete;

 private:
  UniqueFd fd_;
};

class LoaderSession {
 public:
  LoaderSession() = default;
  ~LoaderSession();
  LoaderSession(const LoaderSession &) = delete;
  LoaderSession &operator=(const LoaderSession &) = delete;

  // Opens the device (kStatusNoPort when it does not open), releases both
  // lines and starts the loader.
  int enter(const std::string &devicePath);
  // True when the loader answers a synchronisation, which changes nothing
  // on the MCU. The loader then waits for a frame: restart() before the
  // next command.
  bool answers();
  // Resets the MCU into the loader again.
  int restart();
  // Sends the 32 bytes as the loader's password. A wrong one keeps the
  // loader locked, a 2xx loader acknowledges it all the same and erases the
  // whole flash unless the key at 0xFFDE is 0000.
  int unlock(const std::array<uint8_t, 32> &password);
  // 38400 baud, as the flash job uses.
  int raiseSpeed();
  // Reads every block of `ranges` into `found`, calling `progress` with the
  // bytes read so far and the total after each block. A stop signal ends
  // the read after the block it came in; the caller sees it pending.
  int read(const std::vector<AddressRange> &ranges, MemoryImage &found,
           const std::function<void(uint32_t, uint32_t)> &progress = {});
  // Resets the MCU out of the loader and closes the port; the status of the
  // first failure. Called by the destructor when not called before.
  int leave();
  // The open port, -1 when none.
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// What a session did, for the client's final line: the library status of
// the first failure (0 when none) and the step it failed in. A stop signal
// ends a session between two exchanges with the loader: `signal` names it
// and `step` is the step it came in; the loader was then left and the port
// closed, and `left` says whether that went well.
struct SessionResult {
  int status = 0;
  SessionStep step = SessionStep::kDone;
  int signal = 0;
  bool left = true;
};

// Reads `ranges`, unlocking with `password`.
SessionResult readRanges(
    const std::string &devicePath, const std::array<uint8_t, 32> &password,
    const std::vector<AddressRange> &ranges, MemoryImage &found,
    const std::function<void(uint32_t, uint32_t)> &progress);

struct LoaderIdentity {
  bool answered = false;  // the loader answered a synchronisation
  bool read = false;      // the identity bytes were read (with a password)
  uint16_t chipId = 0;    // at 0x0FF0, high byte first
  uint16_t version = 0;   // at 0x0FFA, high byte first
  uint16_t key = 0;       // the word at 0xFFDE (core/loader_key.h)
  std::array<uint8_t, 64> segmentA{};  // information segment A
  bool segmentAValid = false;          // its checksum holds
};

// Enters the loader and asks whether it answers; with a password, unlocks
// it and reads the chip id, the loader version and the key. Then leaves the
// loader. Without a password nothing is sent that could change the MCU.
SessionResult identify(const std::string &devicePath,
                       const std::array<uint8_t, 32> *password,
                       LoaderIdentity &identity);

}  // namespace vandrel::cli
