// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cctype>
#include <iomanip>
#include <ostream>
#include <string>
#include <vector>

#include "Vandrel.h"

namespace {

struct CrcVector {
  std::string bytes;
  uint16_t crc;
};

// Shows the input and the CRC in test listings, not the string's pointer,
// which changes from run to run.
void PrintTo(const CrcVector &v, std::ostream *out) {
  *out << '"' << std::hex << std::uppercase << std::setfill('0');
  for (const char ch : v.bytes) {
    if (std::isprint(static_cast<unsigned char>(ch))) {
      *out << ch;
    } else {
      *out << "\\x" << std::setw(2) << int{static_cast<unsigned char>(ch)};
    }
  }
  *out << "\" = " << std::setw(4) << v.crc;
}

class CrcCcitt : public testing::TestWithParam<CrcVector> {};

TEST_P(CrcCcitt, MatchesTheCatalogueValue) {
  const auto &vector = GetParam();
  EXPECT_EQ(crc_ccitt(reinterpret_cast<const uint8_t *>(vector.bytes.data()),
                      vector.bytes.size()),
            vector.crc);
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, CrcCcitt,
    testing::Values(CrcVector{"", 0xFFFF}, CrcVector{"123456789", 0x29B1},
                    CrcVector{"abc", 0x514A},
                    CrcVector{std::string(1, '\0'), 0xE1F0}));

TEST(CrcCcitt, EmptyInputIsNeverRead) {
  EXPECT_EQ(crc_ccitt(nullptr, 0), 0xFFFF);
}

TEST(CrcCcitt, LongInputStaysSixteenBits) {
  std::vector<uint8_t> bytes(100000, 0xA5);
  // Compare with a byte-wise form written independently of the bit loop.
  uint16_t expected = 0xFFFF;
  for (uint8_t byte : bytes) {
    expected ^= static_cast<uint16_t>(byte << 8);
    for (int bit = 0; bit < 8; ++bit) {
      expected = (expected & 0x8000)
                     ? static_cast<uint16_t>((expected << 1) ^ 0x1021)
                     : static_cast<uint16_t>(expected << 1);
    }
  }
  EXPECT_EQ(crc_ccitt(bytes.data(), bytes.size()), expected);
}

TEST(CrcCcitt, ParametersAreExported) {
  EXPECT_EQ(order, 16);
  EXPECT_EQ(polynom, 0x1021u);
}

}  // namespace
