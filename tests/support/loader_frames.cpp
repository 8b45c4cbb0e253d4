// SPDX-License-Identifier: MIT
#include "support/loader_frames.h"

namespace vandrel::test {

namespace {

void appendChecksum(Bytes &frame) {
  const uint16_t checksum = loaderChecksum(frame);
  frame.push_back(static_cast<uint8_t>(checksum));
  frame.push_back(static_cast<uint8_t>(checksum >> 8));
}

}  // namespace

uint16_t loaderChecksum(const Bytes &bytes) {
  uint8_t even = 0;
  uint8_t odd = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    (i % 2 == 0 ? even : odd) ^= bytes[i];
  }
  return static_cast<uint16_t>(((odd << 8) | even) ^ 0xFFFF);
}

Bytes commandFrame(uint8_t command, uint16_t address, uint16_t lengthField,
                   const Bytes &data) {
  const auto l = static_cast<uint8_t>(data.size() + 4);
  Bytes frame{0x80,
              command,
              l,
              l,
              static_cast<uint8_t>(address),
              static_cast<uint8_t>(address >> 8),
              static_cast<uint8_t>(lengthField),
              static_cast<uint8_t>(lengthField >> 8)};
  frame.insert(frame.end(), data.begin(), data.end());
  appendChecksum(frame);
  return frame;
}

Bytes dataFrame(const Bytes &payload) {
  const auto n = static_cast<uint8_t>(payload.size());
  Bytes frame{0x80, 0x00, n, n};
  frame.insert(frame.end(), payload.begin(), payload.end());
  appendChecksum(frame);
  return frame;
}

bool DataFrameParts::valid() const {
  return header == 0x80 && second == 0x00 && l1 == payload.size() &&
         l2 == payload.size() && checksum == expectedChecksum();
}

uint16_t DataFrameParts::expectedChecksum() const {
  Bytes head{header, second, l1, l2};
  head.insert(head.end(), payload.begin(), payload.end());
  return loaderChecksum(head);
}

std::optional<DataFrameParts> parseDataFrame(const Bytes &answer) {
  if (answer.size() < 6) return std::nullopt;
  DataFrameParts parts;
  parts.header = answer[0];
  parts.second = answer[1];
  parts.l1 = answer[2];
  parts.l2 = answer[3];
  parts.payload.assign(answer.begin() + 4, answer.end() - 2);
  parts.checksum = static_cast<uint16_t>(answer[answer.size() - 2] |
                                         answer[answer.size() - 1] << 8);
  return parts;
}

}  // namespace vandrel::test
