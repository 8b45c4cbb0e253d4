#include "faults.h"

#include <cstdlib>

namespace sim {
namespace {

std::vector<std::string> split(const std::string &s, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t p = s.find(sep, start);
    parts.push_back(s.substr(start, p - start));
    if (p == std::string::npos) return parts;
    start = p + 1;
  }
}

bool parseHexByte(const std::string &s, uint8_t &out) {
  if (s.size() != 2) return false;
  char *end = nullptr;
  unsigned long v = std::strtoul(s.c_str(), &end, 16);
  if (*end != '\0') return false;
  out = static_cast<uint8_t>(v);
  return true;
}

bool parseCount(const std::string &s, unsigned &out) {
  if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos)
    return false;
  unsigned long v = std::strtoul(s.c_str(), nullptr, 10);
  if (v == 0 || v > 1000000000UL) return false;
  out = static_cast<unsigned>(v);
  return true;
}

}  // namespace

bool Faults::add(const std::string &text, std::string &error) {
  std::vector<std::string> p = split(text, ':');
  const std::string &name = p[0];
  Fault f{};
  auto bad = [&](const char *form) {
    error = "bad fault \"" + text + "\": expected " + form;
    return false;
  };
  if (name == "nak" || name == "silent" || name == "bad-checksum") {
    const char *form = name == "nak"      ? "nak:CMD[:N]"
                       : name == "silent" ? "silent:CMD[:N]"
                                          : "bad-checksum:CMD[:N]";
    if (p.size() < 2 || p.size() > 3 || !parseHexByte(p[1], f.command))
      return bad(form);
    if (p.size() == 3 && !parseCount(p[2], f.limit)) return bad(form);
    f.kind = name == "nak"      ? FaultKind::kNak
             : name == "silent" ? FaultKind::kSilent
                                : FaultKind::kBadChecksum;
  } else if (name == "wrong-ack") {
    if (p.size() < 3 || p.size() > 4 || !parseHexByte(p[1], f.command) ||
        !parseHexByte(p[2], f.byte) ||
        (p.size() == 4 && !parseCount(p[3], f.limit)))
      return bad("wrong-ack:CMD:BYTE[:N]");
    f.kind = FaultKind::kWrongAck;
  } else if (name == "corrupt-tx" || name == "drop-tx" || name == "app-trash" ||
             name == "hangup") {
    if (p.size() != 2 || !parseCount(p[1], f.limit))
      return bad((name + ":N").c_str());
    f.kind = name == "corrupt-tx"  ? FaultKind::kCorruptTx
             : name == "drop-tx"   ? FaultKind::kDropTx
             : name == "app-trash" ? FaultKind::kAppTrash
                                   : FaultKind::kHangup;
  } else if (name == "refuse-line") {
    unsigned code = 5;
    if (p.size() < 2 || p.size() > 3 || !parseCount(p[1], f.limit) ||
        (p.size() == 3 && (!parseCount(p[2], code) || code > 255)))
      return bad("refuse-line:N[:CODE] with CODE 1..255");
    f.kind = FaultKind::kRefuseLine;
    f.code = static_cast<int>(code);
  } else if (name == "silent-loader" || name == "app-silent" ||
             name == "password-erase") {
    if (p.size() != 1) return bad(name.c_str());
    f.kind = name == "silent-loader" ? FaultKind::kSilentLoader
             : name == "app-silent"  ? FaultKind::kAppSilent
                                     : FaultKind::kPasswordErase;
  } else {
    error = "unknown fault \"" + text + "\" (see --help)";
    return false;
  }
  faults_.push_back(f);
  given_.push_back(text);
  return true;
}

CommandDisposition Faults::onCommand(uint8_t command) {
  CommandDisposition d;
  bool decided = false;
  // Every matching fault counts the frame, so ":N" always means "the first N
  // frames of that command", whatever other faults are given.
  for (Fault &f : faults_) {
    if (f.command != command) continue;
    if (f.kind != FaultKind::kNak && f.kind != FaultKind::kWrongAck &&
        f.kind != FaultKind::kSilent)
      continue;
    ++f.seen;
    if (decided || (f.limit != 0 && f.seen > f.limit)) continue;
    decided = true;
    if (f.kind == FaultKind::kNak) d.action = CommandDisposition::kNak;
    if (f.kind == FaultKind::kSilent) d.action = CommandDisposition::kSilent;
    if (f.kind == FaultKind::kWrongAck) {
      d.action = CommandDisposition::kWrongAck;
      d.ackByte = f.byte;
    }
  }
  return d;
}

bool Faults::corruptChecksum(uint8_t command) {
  bool corrupt = false;
  for (Fault &f : faults_) {
    if (f.kind != FaultKind::kBadChecksum || f.command != command) continue;
    ++f.seen;
    if (f.limit == 0 || f.seen <= f.limit) corrupt = true;
  }
  return corrupt;
}

TxAction Faults::onTransmit() {
  ++txCount_;
  TxAction a = TxAction::kSend;
  for (const Fault &f : faults_) {
    if (f.limit != txCount_) continue;
    if (f.kind == FaultKind::kDropTx) return TxAction::kDrop;
    if (f.kind == FaultKind::kCorruptTx) a = TxAction::kCorrupt;
  }
  return a;
}

int Faults::onLineRequest() {
  ++lineCount_;
  for (const Fault &f : faults_)
    if (f.kind == FaultKind::kRefuseLine && f.limit == lineCount_)
      return f.code;
  return 0;
}

bool Faults::appTrash(unsigned startNumber) const {
  for (const Fault &f : faults_)
    if (f.kind == FaultKind::kAppTrash && startNumber <= f.limit) return true;
  return false;
}

bool Faults::hangupAfterDataBlock() {
  ++dataBlockCount_;
  for (const Fault &f : faults_)
    if (f.kind == FaultKind::kHangup && f.limit == dataBlockCount_) return true;
  return false;
}

bool Faults::has(FaultKind kind) const {
  for (const Fault &f : faults_)
    if (f.kind == kind) return true;
  return false;
}

bool Faults::appSilent() const { return has(FaultKind::kAppSilent); }
bool Faults::silentLoader() const { return has(FaultKind::kSilentLoader); }
bool Faults::passwordErase() const { return has(FaultKind::kPasswordErase); }

}  // namespace sim
