// SPDX-License-Identifier: MIT
// Faults that the simulator injects on request (--fault), so that tests can
// drive a host through every failure path. The forms and their help live in
// one table (faults.cpp) that the parser, --help and the docs' check read.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

enum class FaultKind {
  kNak,
  kWrongAck,
  kSilent,
  kSilentLoader,
  kBadChecksum,
  kCorruptTx,
  kDropTx,
  kCorruptRx,
  kRefuseLine,
  kAppTrash,
  kAppSilent,
  kHangup,
  kPasswordErase,
  kStoreWrong,
  kSwapLines,
  kInvertReset,
  kInvertTest,
  kDeadRx,
  kEcho,
};

// One row of the fault table. `form` is the fault's name followed by its
// fields, ":CMD" or "[:N]" (optional), which is also what the parser reads:
// CMD and BYTE two hex digits, N a decimal count from 1, CODE 1..255.
struct FaultSpec {
  FaultKind kind;
  std::string_view form;
  std::string_view help;
};
std::span<const FaultSpec> faultTable();
// The fault section of --help, one wrapped entry per row.
std::string faultHelp();

// What the loader does with one command frame.
struct CommandDisposition {
  enum Action { kNormal, kNak, kWrongAck, kSilent } action = kNormal;
  uint8_t ackByte = 0x90;
};

enum class TxAction { kSend, kCorrupt, kDrop };

// How the board connects the host's two control lines to the MCU's pins.
struct Wiring {
  bool swapped = false;  // the host's reset line drives TEST and back
  bool invertReset = false;
  bool invertTest = false;
};

// What an acknowledged RX data block sets off.
struct StoredBlock {
  bool storeWrong = false;
  bool hangup = false;
};

class Faults {
 public:
  // Parses one --fault text; on a malformed text returns false with a reason.
  bool add(const std::string &text, std::string &error);

  // Called once per complete, valid command frame.
  CommandDisposition onCommand(uint8_t command);
  // Called once per data frame that answers `command`.
  bool corruptChecksum(uint8_t command);
  // Whether a fault may answer frames of `command` without carrying them
  // out (nak, silent).
  bool mayRefuse(uint8_t command) const;
  // Called for every byte the MCU transmits, in order.
  TxAction onTransmit();
  // Called for every byte that reaches the MCU, in order; true flips it.
  bool corruptReceived();
  // Called for every well-formed line-change request; 0 lets it through,
  // anything else is the result code that refuses it.
  int onLineRequest();
  // Called at every start of the application (counted from 1).
  bool appTrash(unsigned startNumber) const;
  bool appSilent() const;
  bool silentLoader() const;
  bool passwordErase() const;
  // Called after each acknowledged RX data block.
  StoredBlock onBlockStored();
  Wiring wiring() const;
  bool deadRx() const { return has(FaultKind::kDeadRx); }
  bool echo() const { return has(FaultKind::kEcho); }
  bool corruptsRx() const { return has(FaultKind::kCorruptRx); }

  const std::vector<std::string> &given() const { return given_; }

 private:
  struct Fault {
    FaultKind kind;
    uint8_t command = 0;
    uint8_t byte = 0;
    unsigned limit = 0;  // N; 0: not given
    unsigned seen = 0;
    int code = 5;
  };
  bool has(FaultKind kind) const;
  bool fires(FaultKind kind, unsigned count) const;

  std::vector<Fault> faults_;
  std::vector<std::string> given_;
  unsigned txCount_ = 0;
  unsigned rxCount_ = 0;
  unsigned lineCount_ = 0;
  unsigned dataBlockCount_ = 0;
};

}  // namespace sim
