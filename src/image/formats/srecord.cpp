// SPDX-License-Identifier: MIT
#include "image/formats/srecord.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "image/formats/text_records.h"

namespace vandrel::image::formats {
namespace {

// The address width of each record type; 0 for S4, which is reserved.
constexpr int kAddressBytes[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};

constexpr uint32_t kBytesPerRecord = 16;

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
  appendHexPairs(text, record);
  text += '\n';
}

}  // namespace

DecodedImage decodeSrecord(std::string_view content) {
  DecodedImage out;
  ImagePlacer placer(out);
  uint64_t dataRecords = 0;
  int endLine = 0;
  // Whether the last record counted the data records before it: a file
  // without an end record (some tools write none without a start address)
  // is whole only then.
  bool counted = false;
  forEachLine(content, [&](int number, std::string_view raw) {
    const std::string where = "line " + decimalOf(number);
    const std::string_view text = withoutTrailingBlanks(raw);
    if (text.empty()) return true;
    if (endLine != 0) {
      return refuse(out, DecodeFault::kMalformed,
                    where + ": more follows the end record of line " +
                        decimalOf(endLine));
    }
    if (text.size() < 2 || text[0] != 'S' ||
        std::isdigit(static_cast<unsigned char>(text[1])) == 0) {
      return refuse(out, DecodeFault::kMalformed,
                    where + ": a record starts with S and a digit, not \"" +
                        std::string(text.substr(0, 12)) + "\"");
    }
    const int type = text[1] - '0';
    const int width = kAddressBytes[type];
    if (width == 0) {
      return refuse(out, DecodeFault::kMalformed,
                    where + ": S4 is a reserved record type");
    }
    const std::string_view digits = text.substr(2);
    if (const size_t bad = firstNonHex(digits); bad != std::string_view::npos) {
      return refuse(out, DecodeFault::kMalformed,
                    where + ": column " + decimalOf(bad + 3) +
                        " holds no hexadecimal digit");
    }
    const auto bytes = hexPairs(digits);
    const size_t least = 1 + static_cast<size_t>(width) + 1;
    if (!bytes || bytes->size() < least) {
      return refuse(out, DecodeFault::kMalformed,
                    where + ": the S" + decimalOf(type) +
                        " record is truncated (" + decimalOf(digits.size()) +
                        " digits)");
    }
    const std::vector<uint8_t> &record = *bytes;
    const size_t count = record[0];
    if (record.size() != count + 1) {
      return refuse(
          out, DecodeFault::kMalformed,
          where +
              (record.size() < count + 1 ? ": the record is truncated"
                                         : ": the record is too long") +
              " (" + decimalOf(record.size() - 1) +
              " bytes after the count, which says " + decimalOf(count) + ")");
    }
    if (count + 1 < least) {
      return refuse(out, DecodeFault::kMalformed,
                    where + ": the count " + decimalOf(count) +
                        " leaves no room for the S" + decimalOf(type) +
                        " record's address and checksum");
    }
    const uint8_t given = record.back();
    const uint8_t expected =
        checksumOf(std::span(record).first(record.size() - 1));
    if (given != expected) {
      return refuse(out, DecodeFault::kMalformed,
                    where + ": the checksum is " + hexByte(given) +
                        ", the record's bytes need " + hexByte(expected));
    }
    uint64_t address = 0;
    for (int i = 0; i < width; ++i) address = address * 256 + record[1 + i];
    const std::span<const uint8_t> data(record.data() + 1 + width,
                                        count - width - 1);
    counted = type == 5 || type == 6;
    switch (type) {
      case 0:
        return true;
      case 1:
      case 2:
      case 3:
        ++dataRecords;
        return placer.place(address, data, where);
      case 5:
      case 6:
        if (!data.empty()) {
          return refuse(out, DecodeFault::kMalformed,
                        where + ": a count record holds no data");
        }
        if (address != dataRecords % (uint64_t{1} << (8 * width))) {
          return refuse(
              out, DecodeFault::kMalformed,
              where + ": the count record says " + decimalOf(address) +
                  " data records, the file has " + decimalOf(dataRecords) +
                  " up to here: records may be lost");
        }
        return true;
      default:  // 7, 8, 9
        if (!data.empty()) {
          return refuse(out, DecodeFault::kMalformed,
                        where + ": an end record holds no data");
        }
        endLine = number;
        return true;
    }
  });
  if (out.ok() && endLine == 0 && !counted) {
    refuse(out, DecodeFault::kMalformed,
           "the file ends without an end record (S7, S8 or S9) or a count "
           "record (S5, S6) after its last data: it may be truncated");
  }
  return out;
}

std::string encodeSrecord(const ImageBytes &image, int addressBytes) {
  const int dataType = addressBytes == 4 ? 3 : addressBytes == 3 ? 2 : 1;
  std::string text;
  appendRecord(text, 0, 0, {});
  uint32_t records = 0;
  for (const ImageBytes::Range &range : image.ranges()) {
    for (uint32_t at = range.first; at < range.end; at += kBytesPerRecord) {
      const uint32_t count = std::min(kBytesPerRecord, range.end - at);
      appendRecord(text, dataType, at, std::span(image.data() + at, count));
      ++records;
    }
  }
  // 64 KiB make at most 4096 records: S5's 16 bits always hold the count.
  appendRecord(text, 5, records, {});
  appendRecord(text, 10 - dataType, 0, {});
  return text;
}

}  // namespace vandrel::image::formats
