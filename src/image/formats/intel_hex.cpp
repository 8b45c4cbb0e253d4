// SPDX-License-Identifier: MIT
#include "image/formats/intel_hex.h"

#include <algorithm>
#include <vector>

#include "image/formats/text_records.h"

namespace vandrel::image::formats {
namespace {

constexpr unsigned kData = 0x00;
constexpr unsigned kEndOfFile = 0x01;
constexpr unsigned kSegmentAddress = 0x02;
constexpr unsigned kStartSegment = 0x03;
constexpr unsigned kLinearAddress = 0x04;
constexpr unsigned kStartLinear = 0x05;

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
  appendHexPairs(text, record);
  text += '\n';
}

}  // namespace

DecodedImage decodeIntelHex(std::string_view content) {
  DecodedImage out;
  ImagePlacer placer(out);
  uint64_t base = 0;  // from the last 02 or 04 record
  int endLine = 0;
  forEachLine(content, [&](int number, std::string_view raw) {
    const std::string where = "line " + decimalOf(number);
    const std::string_view text = withoutTrailingBlanks(raw);
    if (text.empty()) return true;
    if (endLine != 0) {
      return refuse(out, DecodeFault::kMalformed,
                    where + ": more follows the end-of-file record of line " +
                        decimalOf(endLine));
    }
    if (text[0] != ':') {
      return refuse(out, DecodeFault::kMalformed,
                    where + ": a record starts with ':', not \"" +
                        std::string(text.substr(0, 12)) + "\"");
    }
    const std::string_view digits = text.substr(1);
    if (const size_t bad = firstNonHex(digits); bad != std::string_view::npos) {
      return refuse(out, DecodeFault::kMalformed,
                    where + ": column " + decimalOf(bad + 2) +
                        " holds no hexadecimal digit");
    }
    const auto bytes = hexPairs(digits);
    if (!bytes || bytes->size() < 5) {
      return refuse(out, DecodeFault::kMalformed,
                    where + ": the record is truncated (" +
                        decimalOf(digits.size()) +
                        " digits, a record has at least 10)");
    }
    const std::vector<uint8_t> &record = *bytes;
    const size_t length = record[0];
    if (record.size() != length + 5) {
      return refuse(
          out, DecodeFault::kMalformed,
          where +
              (record.size() < length + 5 ? ": the record is truncated ("
                                          : ": the record is too long (") +
              decimalOf(record.size() - 5) + " data bytes, its length " +
              "byte says " + decimalOf(length) + ")");
    }
    const uint8_t given = record.back();
    const uint8_t expected =
        checksumOf(std::span(record).first(record.size() - 1));
    if (given != expected) {
      return refuse(out, DecodeFault::kMalformed,
                    where + ": the checksum is " + hexByte(given) +
                        ", the record's bytes need " + hexByte(expected));
    }
    const uint32_t offset = record[1] * 256u + record[2];
    const unsigned type = record[3];
    const std::span<const uint8_t> data(record.data() + 4, length);
    const auto needLength = [&](size_t want, const char *what) {
      if (length == want) return true;
      return refuse(out, DecodeFault::kMalformed,
                    where + ": " + what + " record (type " + hexByte(type) +
                        ") holds " + decimalOf(length) + " bytes, not " +
                        decimalOf(want));
    };
    switch (type) {
      case kData:
        return placer.place(base + offset, data, where);
      case kEndOfFile:
        if (!needLength(0, "an end-of-file")) return false;
        endLine = number;
        return true;
      case kSegmentAddress:
        if (!needLength(2, "an extended segment address")) return false;
        base = uint64_t{data[0] * 256u + data[1]} * 16u;
        return true;
      case kLinearAddress:
        if (!needLength(2, "an extended linear address")) return false;
        base = uint64_t{data[0] * 256u + data[1]} << 16;
        return true;
      case kStartSegment:
      case kStartLinear:
        if (!needLength(4, "a start address")) return false;
        out.notes.push_back(where + ": start address record (type " +
                            hexByte(type) +
                            ") ignored: the MCU starts from its reset vector");
        return true;
      default:
        return refuse(out, DecodeFault::kMalformed,
                      where + ": unknown record type " + hexByte(type));
    }
  });
  if (out.ok() && endLine == 0) {
    refuse(out, DecodeFault::kMalformed,
           "the file ends without an end-of-file record (type 0x01): it may "
           "be truncated");
  }
  return out;
}

std::string encodeIntelHex(const ImageBytes &image) {
  std::string text;
  for (const ImageBytes::Range &range : image.ranges()) {
    for (uint32_t at = range.first; at < range.end; at += kBytesPerRecord) {
      const uint32_t count = std::min(kBytesPerRecord, range.end - at);
      appendRecord(text, kData, at, std::span(image.data() + at, count));
    }
  }
  appendRecord(text, kEndOfFile, 0, {});
  return text;
}

}  // namespace vandrel::image::formats
