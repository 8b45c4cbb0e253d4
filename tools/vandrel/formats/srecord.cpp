#include "formats/srecord.h"

#include <cstdio>
#include <span>
#include <vector>

#include "core/image_format.h"

namespace vandrel::cli {
namespace {

constexpr uint32_t kBytesPerRecord = 16;

// The address width of each record type; 0 for S4, which is reserved.
constexpr int kAddressBytes[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};

uint8_t checksumOf(std::span<const uint8_t> bytes) {
  unsigned sum = 0;
  for (uint8_t b : bytes) sum += b;
  return static_cast<uint8_t>(~sum);
}

void appendRecord(std::string &text, int type, uint32_t address,
                  std::span<const uint8_t> data) {
  const int width = kAddressBytes[type];
  std::vector<uint8_t> record = {static_cast<uint8_t>(width + data.size() + 1)};
  for (int i = width - 1; i >= 0; --i) {
    record.push_back(static_cast<uint8_t>(address >> (8 * i)));
  }
  record.insert(record.end(), data.begin(), data.end());
  record.push_back(checksumOf(record));
  text += 'S';
  text += static_cast<char>('0' + type);
  for (uint8_t b : record) {
    char pair[4];
    std::snprintf(pair, sizeof pair, "%02X", b);
    text += pair;
  }
  text += '\n';
}

}  // namespace

std::string encodeSrecord(const MemoryImage &memory, int addressBytes) {
  const int dataType = addressBytes == 4 ? 3 : addressBytes == 3 ? 2 : 1;
  std::string text;
  appendRecord(text, 0, 0, {});
  uint32_t records = 0;
  for (const AddressRange &range : memory.ranges()) {
    for (uint32_t at = range.first; at < range.end; at += kBytesPerRecord) {
      const uint32_t count = std::min(kBytesPerRecord, range.end - at);
      appendRecord(text, dataType, at,
                   std::span(memory.bytes).subspan(at, count));
      ++records;
    }
  }
  // 64 KiB make at most 4096 records: S5's 16 bits always hold the count.
  appendRecord(text, 5, records, {});
  appendRecord(text, 10 - dataType, 0, {});
  return text;
}

int srecordAddressBytesFor(const std::string &path) {
  if (nameEndsWith(path, ".s28")) return 3;
  if (nameEndsWith(path, ".s37")) return 4;
  return 2;
}

}  // namespace vandrel::cli
