#include "formats/intel_hex.h"

#include <cstdio>
#include <span>
#include <vector>

namespace vandrel::cli {
namespace {

constexpr unsigned kData = 0x00;
constexpr unsigned kEndOfFile = 0x01;
constexpr uint32_t kBytesPerRecord = 16;

uint8_t checksumOf(std::span<const uint8_t> bytes) {
  unsigned sum = 0;
  for (uint8_t b : bytes) sum += b;
  return static_cast<uint8_t>(-sum);
}

void appendRecord(std::string &text, unsigned type, uint32_t address,
                  std::span<const uint8_t> data) {
  std::vector<uint8_t> record = {
      static_cast<uint8_t>(data.size()), static_cast<uint8_t>(address >> 8),
      static_cast<uint8_t>(address), static_cast<uint8_t>(type)};
  record.insert(record.end(), data.begin(), data.end());
  record.push_back(checksumOf(record));
  text += ':';
  for (uint8_t b : record) {
    char pair[4];
    std::snprintf(pair, sizeof pair, "%02X", b);
    text += pair;
  }
  text += '\n';
}

}  // namespace

std::string encodeIntelHex(const MemoryImage &memory) {
  std::string text;
  for (const AddressRange &range : memory.ranges()) {
    for (uint32_t at = range.first; at < range.end; at += kBytesPerRecord) {
      const uint32_t count = std::min(kBytesPerRecord, range.end - at);
      appendRecord(text, kData, at, std::span(memory.bytes).subspan(at, count));
    }
  }
  appendRecord(text, kEndOfFile, 0, {});
  return text;
}

}  // namespace vandrel::cli
