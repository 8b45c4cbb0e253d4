// Faults that the simulator injects on request (--fault), so that tests can
// drive a host through every failure path. Each fault counts its own
// occurrences; ":N" limits it to the first N of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

enum class FaultKind {
  kNak,            // nak:CMD[:N]
  kWrongAck,       // wrong-ack:CMD:BYTE[:N]
  kSilent,         // silent:CMD[:N]
  kSilentLoader,   // silent-loader
  kBadChecksum,    // bad-checksum:CMD[:N]
  kCorruptTx,      // corrupt-tx:N
  kDropTx,         // drop-tx:N
  kRefuseLine,     // refuse-line:N[:CODE]
  kAppTrash,       // app-trash:N
  kAppSilent,      // app-silent
  kHangup,         // hangup:N
  kPasswordErase,  // password-erase
};

// What the loader does with one command frame.
struct CommandDisposition {
  enum Action { kNormal, kNak, kWrongAck, kSilent } action = kNormal;
  uint8_t ackByte = 0x90;
};

enum class TxAction { kSend, kCorrupt, kDrop };

class Faults {
 public:
  // Parses one --fault text; on a malformed text returns false with a reason.
  bool add(const std::string &text, std::string &error);

  // Called once per complete, valid command frame.
  CommandDisposition onCommand(uint8_t command);
  // Called once per data frame that answers `command`.
  bool corruptChecksum(uint8_t command);
  // Called for every byte the MCU transmits, in order.
  TxAction onTransmit();
  // Called for every well-formed line-change request; 0 lets it through,
  // anything else is the result code that refuses it.
  int onLineRequest();
  // Called at every start of the application (counted from 1).
  bool appTrash(unsigned startNumber) const;
  bool appSilent() const;
  bool silentLoader() const;
  bool passwordErase() const;
  // Called after each acknowledged RX data block.
  bool hangupAfterDataBlock();

  const std::vector<std::string> &given() const { return given_; }

 private:
  struct Fault {
    FaultKind kind;
    uint8_t command = 0;
    uint8_t byte = 0;
    unsigned limit = 0;  // 0: every occurrence
    unsigned seen = 0;
    int code = 5;
  };
  bool has(FaultKind kind) const;

  std::vector<Fault> faults_;
  std::vector<std::string> given_;
  unsigned txCount_ = 0;
  unsigned lineCount_ = 0;
  unsigned dataBlockCount_ = 0;
};

}  // namespace sim
