// SPDX-License-Identifier: MIT
#include "loader.h"

namespace sim {
namespace {

// A frame whose bytes stop coming for this long is dropped; the loader then
// waits for synchronisation again. Hosts write a frame in one go.
constexpr Nanos kFrameGap = 500 * kMillisecond;

// F2xx flash timing, in cycles of the flash timing generator (MSP430F2xx
// family user's guide, flash memory controller timing; F23x0 data sheet,
// flash memory characteristics): a byte or word program takes 30 cycles, a
// mass erase 10593 and a segment erase 4819.
constexpr uint32_t kProgramCycles = 30;
constexpr uint32_t kMassEraseCycles = 10593;
constexpr uint32_t kSegmentEraseCycles = 4819;

// Loader versions from 1.30 on program words, except below 0x0100.
constexpr uint16_t kFirstWordWritingVersion = 0x0130;
// The 2.xx loaders have neither erase check nor TX BSL version.
constexpr uint16_t kFirstVersion2 = 0x0200;

constexpr uint8_t kEraseKey = 0xA5;
// The commands whose effect reaches past their answer.
constexpr uint8_t kRxDataBlock = 0x12;
constexpr uint8_t kTxDataBlock = 0x14;
constexpr uint8_t kLoadPc = 0x1A;
constexpr size_t kMaxData = 250;

struct BaudSetting {
  uint32_t baud;
  uint8_t dcoctl, bcsctl1, index;
};
// The clock settings of an F2xx for each speed (AL, AH, LL; LH 0xFF). For
// 9600 the F1xx bytes 80 85 would select RSEL 5, which on an F2xx runs the
// DCO at 0.39-0.77 MHz (F241x/F261x data sheet, fDCO(5,3)), below the
// 1.05 MHz that 9600 baud needs; 80 88 (RSEL 8, 1.10-2.10 MHz) is above it.
constexpr BaudSetting kBaudSettings[] = {
    {9600, 0x80, 0x88, 0x00},
    {19200, 0x00, 0x8B, 0x01},
    {38400, 0x80, 0x8C, 0x02},
};

}  // namespace

uint16_t bslChecksum(const uint8_t *data, size_t count) {
  uint16_t x = 0;
  for (size_t i = 0; i < count; ++i)
    x ^= static_cast<uint16_t>(i % 2 == 0 ? data[i] : data[i] << 8);
  return static_cast<uint16_t>(x ^ 0xFFFF);
}

void Loader::start() {
  unlocked_ = false;
  resetReceiver();
  uart_.setSpeed(9600);
  uart_.setTurnaround(model_.turnaround);
  trace_.log("loader started (locked, 9600 baud)");
}

void Loader::resetReceiver() {
  receiver_.rx = Rx::kIdle;
  receiver_.size = 0;
  frame_.clear();
}

Nanos Loader::cycles(uint32_t n) const {
  if (!timing_.realtime) return 0;
  return static_cast<Nanos>(n) * kSecond / timing_.clockHz;
}

void Loader::send(std::vector<uint8_t> bytes, Nanos at, const char *what) {
  // A data frame in hex costs more than the whole answer: only for a trace.
  if (trace_.enabled())
    trace_.log("tx %s %s", what, hexBytes(bytes.data(), bytes.size()).c_str());
  uart_.transmit(bytes, at);
}

Loader::Step Loader::advance(Receiver &r, uint8_t value, Nanos arrived) {
  Step step = Step::kIgnored;
  if (r.rx != Rx::kIdle && arrived - r.last > kFrameGap) {
    r.rx = Rx::kIdle;
    r.size = 0;
    step = Step::kGapThenIgnored;
  }
  r.last = arrived;
  switch (r.rx) {
    case Rx::kIdle:
      if (value != kSync) return step;
      r.rx = Rx::kHeader;
      return Step::kSync;
    case Rx::kHeader:
      if (value != kSync) {
        r.rx = Rx::kIdle;
        return Step::kNotHeader;
      }
      r.rx = Rx::kBody;
      r.size = 1;
      return Step::kFrameByte;
    case Rx::kBody:
      ++r.size;
      if (r.size == 3) r.l1 = value;
      if (r.size == 4 &&
          (value != r.l1 || r.l1 < 4 || r.l1 > kMaxData + 4 || r.l1 % 2 != 0)) {
        r.rx = Rx::kIdle;
        r.size = 0;
        return Step::kBadHead;
      }
      if (r.size >= 4 && r.size == 4u + r.l1 + 2u) {
        r.rx = Rx::kIdle;
        r.size = 0;
        return Step::kFrameEnd;
      }
      return Step::kFrameByte;
  }
  return step;
}

// Only the data blocks, the bulk of a flash and of its read-back, are worth
// the look: for the other commands the answer is one character. Anything
// that could make handleFrame() refuse a block, or a fault skip it, leaves
// that one character.
Nanos Loader::leastAnswerTime(std::span<const uint8_t> frame) const {
  if (!timing_.realtime) return 0;
  const Nanos character = characterTime(uart_.speed());
  const size_t n = frame.size();
  if (!unlocked_ || n < 10 || faults_.mayRefuse(frame[1])) return character;
  const uint16_t sum = bslChecksum(frame.data(), n - 2);
  if (frame[n - 2] != (sum & 0xFF) || frame[n - 1] != (sum >> 8))
    return character;
  const Request q{frame[1], static_cast<uint16_t>(frame[4] | frame[5] << 8),
                  static_cast<uint16_t>(frame[6] | frame[7] << 8),
                  frame.subspan(8, n - 10)};
  if (q.cmd == kRxDataBlock && rxDataBlockRefusal(q) == nullptr)
    return cycles(kProgramCycles * programmedUnits(q.address, q.length)) +
           character;
  // A data frame: 80 00 L L, the bytes, the checksum.
  if (q.cmd == kTxDataBlock && q.data.empty() &&
      txDataBlockRefusal(q) == nullptr)
    return static_cast<Nanos>(q.length + 6) * character;
  return character;
}

bool Loader::actsOn(Receiver &scan, const RxByte &b) const {
  if (faults_.silentLoader()) return false;
  Step step = advance(scan, b.value, b.arrived);
  return step != Step::kIgnored && step != Step::kGapThenIgnored &&
         step != Step::kFrameByte;
}

void Loader::onByte(const RxByte &b) {
  if (faults_.silentLoader()) {
    trace_.log("rx %02X (loader silent: fault)", b.value);
    return;
  }
  const bool inFrame = receiver_.rx != Rx::kIdle;
  const Nanos gap = b.arrived - receiver_.last;
  Step step = advance(receiver_, b.value, b.arrived);
  if (inFrame && gap > kFrameGap) {
    trace_.bytes("rx incomplete frame dropped:", frame_.data(), frame_.size());
    frame_.clear();
  }
  switch (step) {
    case Step::kIgnored:
    case Step::kGapThenIgnored:
      trace_.log("rx ignored %02X (waiting for sync)", b.value);
      return;
    case Step::kSync:
      trace_.log("rx sync 80");
      send({kAck}, b.arrived, "sync ack");
      return;
    case Step::kNotHeader:
      trace_.log("rx %02X where a frame header 80 was due", b.value);
      send({kNak}, b.arrived, "nak");
      return;
    case Step::kFrameByte:
      if (receiver_.size == 1) frame_.clear();  // the header starts a frame
      frame_.push_back(b.value);
      return;
    case Step::kBadHead:
      frame_.push_back(b.value);
      trace_.bytes("rx bad frame head:", frame_.data(), frame_.size());
      send({kNak}, b.arrived, "nak");
      frame_.clear();
      return;
    case Step::kFrameEnd:
      frame_.push_back(b.value);
      handleFrame(b.arrived);
      frame_.clear();
      return;
  }
}

void Loader::handleFrame(Nanos at) {
  trace_.bytes("rx frame", frame_.data(), frame_.size());
  const size_t n = frame_.size();
  uint16_t sum = bslChecksum(frame_.data(), n - 2);
  const uint8_t cmd = frame_[1];
  const uint16_t address = static_cast<uint16_t>(frame_[4] | frame_[5] << 8);
  const uint16_t length = static_cast<uint16_t>(frame_[6] | frame_[7] << 8);
  if (frame_[n - 2] != (sum & 0xFF) || frame_[n - 1] != (sum >> 8)) {
    trace_.log("rx bad checksum (expected %02X %02X)", sum & 0xFF, sum >> 8);
    // The loader programs an RX data block "online", as its bytes arrive
    // (SLAA089, SLAU319 RX data block): the checksum is known only after
    // the last data byte, when the block is written already.
    const Request q{cmd, address, length,
                    std::span<const uint8_t>(frame_).subspan(8, n - 10)};
    if (cmd == kRxDataBlock && unlocked_ && rxDataBlockRefusal(q) == nullptr) {
      const Result written = program(address, q.data);
      trace_.log("the block was programmed before its checksum was known");
      if (halt(written.halt)) return;
    }
    send({kNak}, at, "nak");
    return;
  }
  CommandDisposition d = faults_.onCommand(cmd);
  if (d.action == CommandDisposition::kSilent) {
    trace_.log("no answer to command %02X (fault)", cmd);
    return;
  }
  if (d.action == CommandDisposition::kNak) {
    send({kNak}, at, "nak (fault)");
    return;
  }
  Result r = execute({cmd, address, length,
                      std::span<const uint8_t>(frame_).subspan(8, n - 10)});
  if (halt(r.halt)) return;
  Nanos ready = at + r.busy;
  if (r.ack && r.dataFrame) {
    std::vector<uint8_t> out = {0x80, 0x00,
                                static_cast<uint8_t>(r.payload.size()),
                                static_cast<uint8_t>(r.payload.size())};
    out.insert(out.end(), r.payload.begin(), r.payload.end());
    uint16_t ck = bslChecksum(out.data(), out.size());
    out.push_back(static_cast<uint8_t>(ck));
    out.push_back(static_cast<uint8_t>(ck >> 8));
    if (faults_.corruptChecksum(cmd)) {
      out[out.size() - 2] ^= 0xFF;
      trace_.log("data frame checksum corrupted (fault)");
    }
    if (d.action == CommandDisposition::kWrongAck) out[0] = d.ackByte;
    send(out, ready, "data");
    return;
  }
  if (!r.ack) {
    send({kNak}, ready, "nak");
    return;
  }
  if (d.action == CommandDisposition::kWrongAck) {
    send({d.ackByte}, ready, "wrong ack (fault)");
  } else {
    send({kAck}, ready, "ack");
  }
  if (pendingBaud_ != 0) {
    uart_.switchAfterAnswer(pendingBaud_, model_.settle);
    pendingBaud_ = 0;
  }
  if (cmd == kRxDataBlock) {
    StoredBlock stored = faults_.onBlockStored();
    if (stored.storeWrong) {
      uint8_t wrong = static_cast<uint8_t>(frame_[8] ^ 0x01);
      memory_.force(address, wrong);
      trace_.log("stored %02X at %04X instead of %02X (fault)", wrong, address,
                 frame_[8]);
    }
    if (stored.hangup && onHangup) onHangup();
  }
  if (cmd == kLoadPc && onJump) onJump(address, ready);
}

bool Loader::halt(Halt halt) {
  switch (halt) {
    case Halt::kNone:
      return false;
    case Halt::kReset:
      if (onReset) onReset();
      return true;
    case Halt::kStopped:
      if (onStop) onStop();
      return true;
  }
  return false;
}

std::span<const Loader::Command> Loader::commands() {
  static constexpr Command kCommands[] = {
      {0x10, "RX password", false, true, &Loader::rxPassword},
      {kRxDataBlock, "RX data block", true, true, &Loader::rxDataBlock},
      {kTxDataBlock, "TX data block", true, false, &Loader::txDataBlock},
      {0x16, "erase segment", true, false, &Loader::eraseSegment},
      {0x18, "mass erase", false, false, &Loader::massErase},
      {kLoadPc, "load PC", true, false, &Loader::loadPc},
      {0x1C, "erase check", true, false, &Loader::eraseCheck, kFirstVersion2},
      // SLAU319 lists TX BSL version among the commands that need no
      // password on the loaders that have it.
      {0x1E, "TX BSL version", false, false, &Loader::txVersion,
       kFirstVersion2},
      {0x20, "change baud rate", false, false, &Loader::changeBaudRate},
  };
  return kCommands;
}

Loader::Result Loader::refuse(const Request &q, const char *why) {
  const char *name = "unknown";
  for (const Command &c : commands())
    if (c.code == q.cmd) name = c.name;
  trace_.log("command %02X (%s) refused: %s", q.cmd, name, why);
  return {};
}

Loader::Result Loader::execute(const Request &q) {
  for (const Command &c : commands()) {
    if (c.code != q.cmd) continue;
    if (c.before != 0 && memory_.bslVersion() >= c.before)
      return refuse(q, "unknown command to this loader version");
    if (c.locked && !unlocked_) return refuse(q, "locked, no password yet");
    if (!c.takesData && !q.data.empty())
      return refuse(q, "command takes no data");
    return (this->*c.handler)(q);
  }
  return refuse(q, "unknown command");
}

Loader::Result Loader::rxPassword(const Request &q) {
  Result r;
  if (q.data.size() != 32) return refuse(q, "password is not 32 bytes");
  bool right = true;
  for (size_t i = 0; i < 32; ++i)
    right = right && q.data[i] == memory_.read(kVectorsAddress + i);
  if (right) {
    unlocked_ = true;
    trace_.log("password accepted, loader unlocked");
    r.ack = true;
    return r;
  }
  // A part without a key word (the F1xx) has nothing to stop the erase.
  const uint16_t key = memory_.keyAddress() == 0
                           ? uint16_t{0xFFFF}
                           : memory_.readWord(memory_.keyAddress());
  const bool erases = faults_.passwordErase() ||
                      (!model_.refuseWrongPassword && key != kKeyKeepsFlash);
  if (erases) {
    eraseAll();
    r.busy = cycles(kMassEraseCycles);
    trace_.log("wrong password erased main and information memory%s",
               faults_.passwordErase() ? " (fault)" : "");
  } else if (!model_.refuseWrongPassword) {
    trace_.log("wrong password: the key at FFDE is 0000, nothing erased");
  }
  trace_.log("wrong password, loader stays locked");
  // The 2.xx loaders answer a wrong password as a right one: only the
  // protected commands after it tell.
  r.ack = !model_.refuseWrongPassword;
  return r;
}

void Loader::eraseAll() {
  memory_.eraseMain();
  memory_.eraseInfo(!model_.keepSegmentA);
}

const char *Loader::txDataBlockRefusal(const Request &q) {
  if (q.length > kMaxData) return "more than 250 bytes asked";
  if (q.address + static_cast<uint32_t>(q.length) > 0x10000)
    return "block runs past 0xFFFF";
  return nullptr;
}

Loader::Result Loader::txDataBlock(const Request &q) {
  Result r;
  if (const char *why = txDataBlockRefusal(q)) return refuse(q, why);
  for (uint32_t i = 0; i < q.length; ++i)
    r.payload.push_back(memory_.read(q.address + i));
  r.ack = r.dataFrame = true;
  return r;
}

// Erase segment with LL 0x02 erases the segment holding the address; with
// 0x04 all main memory.
Loader::Result Loader::eraseSegment(const Request &q) {
  Result r;
  const auto ll = static_cast<uint8_t>(q.length);
  const uint8_t lh = q.length >> 8;
  if (lh != kEraseKey) return refuse(q, "no erase key A5 in LH");
  if (!memory_.isFlash(q.address)) return refuse(q, "address is not flash");
  if (ll == 0x02) {
    if (model_.keepSegmentA && kInfoSegmentA.contains(q.address)) {
      trace_.log("segment A kept (--keep-segment-a)");
      r.ack = true;
      return r;
    }
    memory_.eraseSegment(q.address);
    r.busy = cycles(kSegmentEraseCycles);
    trace_.log("segment at %04X erased", q.address);
  } else if (ll == 0x04) {
    memory_.eraseMain();
    r.busy = cycles(kMassEraseCycles);
    trace_.log("main memory erased");
  } else {
    return refuse(q, "erase bits are neither 02 nor 04");
  }
  r.ack = true;
  return r;
}

// Mass erase with LL 0x06 clears main and information memory, with 0x04
// main memory only. Its address is a don't-care (SLAU319, mass erase:
// "AL, AH ... any value"): the host tools send 0xFFFF or 0xFFFE.
Loader::Result Loader::massErase(const Request &q) {
  Result r;
  const auto ll = static_cast<uint8_t>(q.length);
  const uint8_t lh = q.length >> 8;
  if (lh != kEraseKey) return refuse(q, "no erase key A5 in LH");
  if (ll == 0x06) {
    eraseAll();
    trace_.log(model_.keepSegmentA
                   ? "main and information memory erased, segment A kept "
                     "(--keep-segment-a)"
                   : "main and information memory erased, segment A "
                     "included (LOCKA cleared at entry)");
  } else if (ll == 0x04) {
    memory_.eraseMain();
    trace_.log("main memory erased");
  } else {
    return refuse(q, "erase bits are neither 06 nor 04");
  }
  r.busy = cycles(kMassEraseCycles);
  r.ack = true;
  return r;
}

// The jump itself follows the acknowledgement (handleFrame).
Loader::Result Loader::loadPc(const Request & /*q*/) {
  Result r;
  r.ack = true;
  return r;
}

Loader::Result Loader::eraseCheck(const Request &q) {
  Result r;
  if (q.address + static_cast<uint32_t>(q.length) > 0x10000)
    return refuse(q, "range runs past 0xFFFF");
  r.ack = memory_.isErased(q.address, q.length);
  if (!r.ack) trace_.log("erase check failed");
  return r;
}

// The 16 identity bytes.
Loader::Result Loader::txVersion(const Request & /*q*/) {
  Result r;
  for (uint32_t i = 0; i < 16; ++i)
    r.payload.push_back(memory_.read(kIdentityAddress + i));
  r.ack = r.dataFrame = true;
  return r;
}

Loader::Result Loader::changeBaudRate(const Request &q) {
  Result r;
  // LH is a don't-care (SLAU319, change baud rate: "LH: don't care").
  const auto ll = static_cast<uint8_t>(q.length);
  for (const BaudSetting &s : kBaudSettings) {
    if (static_cast<uint8_t>(q.address) == s.dcoctl &&
        q.address >> 8 == s.bcsctl1 && ll == s.index) {
      r.ack = true;
      // The acknowledgement is already due at the old speed; only what
      // follows uses the new one.
      pendingBaud_ = s.baud;
      return r;
    }
  }
  return refuse(q, "unknown clock settings");
}

const char *Loader::rxDataBlockRefusal(const Request &q) {
  if (q.length != q.data.size()) return "length field differs from data";
  if (q.address % 2 != 0 || q.length % 2 != 0) return "odd address or length";
  if (q.address + static_cast<uint32_t>(q.length) > 0x10000)
    return "block runs past 0xFFFF";
  return nullptr;
}

uint32_t Loader::programmedUnits(uint16_t address, uint16_t length) const {
  const bool words = memory_.bslVersion() >= kFirstWordWritingVersion;
  uint32_t programmed = 0;
  for (uint32_t a = address; a < address + static_cast<uint32_t>(length); ++a)
    if (memory_.isFlash(a) && (!words || a < 0x0100 || a % 2 == 0))
      ++programmed;
  return programmed;
}

Loader::Result Loader::rxDataBlock(const Request &q) {
  if (const char *why = rxDataBlockRefusal(q)) return refuse(q, why);
  return program(q.address, q.data);
}

// The watchdog's and the flash controller's registers take a write only
// with their password in the high byte (0x5A, 0xA5); any other write,
// a byte write included, is a security key violation and resets the chip
// (PUC) (F2xx family user's guide, watchdog timer+ and flash memory
// controller). The clock registers set the DCO that times the loader's
// UART (basic clock module+).
Loader::Halt Loader::writeRegister(uint16_t address, const uint8_t *bytes,
                                   uint32_t count) {
  struct Keyed {
    uint16_t address;
    uint8_t password;
    const char *name;
  };
  static constexpr Keyed kKeyed[] = {{0x0120, 0x5A, "WDTCTL"},
                                     {0x0128, 0xA5, "FCTL1"},
                                     {0x012A, 0xA5, "FCTL2"},
                                     {0x012C, 0xA5, "FCTL3"}};
  for (const Keyed &k : kKeyed) {
    if (address != k.address && address != k.address + 1) continue;
    if (count == 2 && address == k.address && bytes[1] == k.password) {
      memory_.setRegister(address, bytes[0]);
      memory_.setRegister(address + 1, bytes[1]);
      trace_.log("%s written with its password", k.name);
      return Halt::kNone;
    }
    trace_.log("%s written without its password (%02X at %04X): reset", k.name,
               bytes[0], address);
    return Halt::kReset;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint16_t a = static_cast<uint16_t>(address + i);
    if (a == 0x0053 || (a >= 0x0056 && a <= 0x0058)) {
      trace_.log("clock register %04X written with %02X", a, bytes[i]);
      uart_.detune();
    }
    memory_.setRegister(a, bytes[i]);
  }
  return Halt::kNone;
}

Loader::Result Loader::program(uint16_t address,
                               std::span<const uint8_t> data) {
  Result r;
  const bool words = memory_.bslVersion() >= kFirstWordWritingVersion;
  bool verified = true;
  for (uint32_t i = 0; i < data.size();) {
    const auto a = static_cast<uint16_t>(address + i);
    // Loaders from 1.30 on write words, except below 0x0100.
    const uint32_t unit = words && a >= 0x0100 && i + 1 < data.size() ? 2 : 1;
    switch (memory_.cell(a)) {
      case Cell::kRegister:
        r.halt = writeRegister(a, data.data() + i, unit);
        if (r.halt != Halt::kNone) return r;
        break;
      case Cell::kLoaderRam:
        // SLAU319: the loader's stack and variables lie in 0x0200-0x021F
        // (its stack pointer starts at 0x0220 from version 1.30 on).
        trace_.log(
            "write at %04X over the loader's stack and variables: "
            "the loader stops",
            a);
        r.halt = Halt::kStopped;
        return r;
      case Cell::kRom:
      case Cell::kVacant:
        // Nothing holds the byte: the loader's read-back differs.
        trace_.log("write at %04X: %s, nothing written", a,
                   memory_.cell(a) == Cell::kRom ? "the loader's ROM"
                                                 : "no memory there");
        verified = false;
        break;
      case Cell::kRam:
      case Cell::kFlash:
        for (uint32_t k = 0; k < unit; ++k) {
          // The loader reads every flash byte back: a bit that an earlier
          // write cleared cannot be set again without an erase.
          verified = memory_.write(a + k, data[i + k]) && verified;
        }
        break;
    }
    i += unit;
  }
  r.busy = cycles(kProgramCycles *
                  programmedUnits(address, static_cast<uint16_t>(data.size())));
  if (!verified) {
    trace_.log("write to %04X did not verify", address);
    return r;
  }
  r.ack = true;
  return r;
}

}  // namespace sim
