// SPDX-License-Identifier: MIT
#include "faults.h"

#include <cstdlib>

#include "help.h"

namespace sim {
namespace {

constexpr FaultSpec kFaults[] = {
    {FaultKind::kNak, "nak:CMD[:N]",
     "answer frames of command CMD with 0xA0 and do not carry them out"},
    {FaultKind::kWrongAck, "wrong-ack:CMD:BYTE[:N]",
     "answer frames of command CMD with BYTE instead of 0x90 (the command is "
     "carried out); for commands that answer a data frame, BYTE replaces its "
     "first byte"},
    {FaultKind::kSilent, "silent:CMD[:N]",
     "give no answer to frames of command CMD (they are not carried out)"},
    {FaultKind::kSilentLoader, "silent-loader",
     "the loader starts but never answers anything"},
    {FaultKind::kBadChecksum, "bad-checksum:CMD[:N]",
     "corrupt the checksum of data frames answering CMD"},
    {FaultKind::kCorruptTx, "corrupt-tx:N",
     "flip all bits of the N-th byte the MCU sends"},
    {FaultKind::kDropTx, "drop-tx:N",
     "do not send the N-th byte the MCU would send"},
    {FaultKind::kCorruptRx, "corrupt-rx:N",
     "the N-th byte that reaches the MCU arrives with all bits flipped"},
    {FaultKind::kRefuseLine, "refuse-line:N[:CODE]",
     "refuse the N-th line-change request with CODE (default 5); the line "
     "does not change"},
    {FaultKind::kAppTrash, "app-trash:N",
     "the application answers 0x00 instead of 0xDB on its first N starts"},
    {FaultKind::kAppSilent, "app-silent", "the application never answers"},
    {FaultKind::kHangup, "hangup:N",
     "after acknowledging the N-th RX data block, hang up the line and exit "
     "as on SIGTERM"},
    {FaultKind::kPasswordErase, "password-erase",
     "a wrong password erases main and information memory whatever the key "
     "at 0xFFDE and --wrong-password say"},
    {FaultKind::kStoreWrong, "store-wrong:N",
     "the N-th acknowledged RX data block stores its first byte with the "
     "lowest bit flipped; the answer is still 0x90"},
    {FaultKind::kSwapLines, "swap-lines",
     "the board swaps the control lines: GPIO 0 drives TEST, GPIO 1 reset"},
    {FaultKind::kInvertReset, "invert-reset",
     "the board inverts the reset line: 0 holds the MCU in reset"},
    {FaultKind::kInvertTest, "invert-test",
     "the board inverts the TEST line: 0 drives TEST high"},
    {FaultKind::kDeadRx, "dead-rx",
     "the host's bytes never reach the MCU (a broken receive wire)"},
    {FaultKind::kEcho, "echo",
     "every byte the host sends also comes back on its own receive line, "
     "when the MCU receives it"},
};

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    size_t p = s.find(sep);
    parts.push_back(s.substr(0, p));
    if (p == std::string_view::npos) return parts;
    s.remove_prefix(p + 1);
  }
}

bool parseHexByte(std::string_view s, uint8_t &out) {
  if (s.size() != 2 ||
      s.find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos)
    return false;
  out = static_cast<uint8_t>(std::strtoul(std::string(s).c_str(), nullptr, 16));
  return true;
}

bool parseCount(std::string_view s, unsigned max, unsigned &out) {
  if (s.empty() || s.size() > 10 ||
      s.find_first_not_of("0123456789") != std::string_view::npos)
    return false;
  unsigned long long v = std::strtoull(std::string(s).c_str(), nullptr, 10);
  if (v == 0 || v > max) return false;
  out = static_cast<unsigned>(v);
  return true;
}

std::string_view nameOf(std::string_view form) {
  return form.substr(0, form.find_first_of(":["));
}

struct Field {
  std::string_view name;  // CMD, BYTE, N or CODE
  bool optional;
};

// "wrong-ack:CMD:BYTE[:N]" -> CMD, BYTE, N (optional).
std::vector<Field> fieldsOf(std::string_view form) {
  std::vector<Field> fields;
  form.remove_prefix(nameOf(form).size());
  while (!form.empty()) {
    bool optional = form.front() == '[';
    form.remove_prefix(optional ? 2 : 1);  // "[:" or ":"
    size_t end = form.find_first_of(":[]");
    fields.push_back({form.substr(0, end), optional});
    form.remove_prefix(end == std::string_view::npos ? form.size() : end);
    if (!form.empty() && form.front() == ']') form.remove_prefix(1);
  }
  return fields;
}

}  // namespace

std::span<const FaultSpec> faultTable() { return kFaults; }

std::string faultHelp() {
  std::string out;
  for (const FaultSpec &f : kFaults) appendHelpEntry(out, f.form, f.help);
  return out;
}

bool Faults::add(const std::string &text, std::string &error) {
  std::vector<std::string_view> parts = split(text, ':');
  const FaultSpec *row = nullptr;
  for (const FaultSpec &f : kFaults)
    if (nameOf(f.form) == parts[0]) row = &f;
  if (row == nullptr) {
    error = "unknown fault \"" + text + "\" (see --help)";
    return false;
  }
  std::vector<Field> fields = fieldsOf(row->form);
  Fault f{};
  f.kind = row->kind;
  bool ok = parts.size() - 1 <= fields.size();
  for (size_t i = 0; ok && i < fields.size(); ++i) {
    if (i + 1 >= parts.size()) {
      ok = fields[i].optional;
      break;
    }
    std::string_view v = parts[i + 1];
    unsigned code = 0;
    if (fields[i].name == "CMD") {
      ok = parseHexByte(v, f.command);
    } else if (fields[i].name == "BYTE") {
      ok = parseHexByte(v, f.byte);
    } else if (fields[i].name == "N") {
      ok = parseCount(v, 1000000000u, f.limit);
    } else {  // CODE: what the line service answers, never 0 (success)
      ok = parseCount(v, 255, code);
      f.code = static_cast<int>(code);
    }
  }
  if (!ok) {
    error = "bad fault \"" + text + "\": expected " + std::string(row->form) +
            " (CMD, BYTE: two hex digits; N: a count from 1; CODE: 1..255)";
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

bool Faults::mayRefuse(uint8_t command) const {
  for (const Fault &f : faults_)
    if (f.command == command &&
        (f.kind == FaultKind::kNak || f.kind == FaultKind::kSilent))
      return true;
  return false;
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
  if (fires(FaultKind::kDropTx, txCount_)) return TxAction::kDrop;
  if (fires(FaultKind::kCorruptTx, txCount_)) return TxAction::kCorrupt;
  return TxAction::kSend;
}

bool Faults::corruptReceived() {
  return fires(FaultKind::kCorruptRx, ++rxCount_);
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

StoredBlock Faults::onBlockStored() {
  ++dataBlockCount_;
  return {fires(FaultKind::kStoreWrong, dataBlockCount_),
          fires(FaultKind::kHangup, dataBlockCount_)};
}

Wiring Faults::wiring() const {
  return {has(FaultKind::kSwapLines), has(FaultKind::kInvertReset),
          has(FaultKind::kInvertTest)};
}

bool Faults::fires(FaultKind kind, unsigned count) const {
  for (const Fault &f : faults_)
    if (f.kind == kind && f.limit == count) return true;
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
