// SPDX-License-Identifier: MIT
// The client's reading of the loader's key at 0xFFDE: which images would
// disable the loader, and what info says of a key it read.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/loader_key.h"
#include "core/memory_image.h"

namespace {

using namespace vandrel::cli;

struct KeyCase {
  const char *name;
  std::vector<std::pair<uint32_t, uint8_t>> bytes;
  std::optional<uint16_t> key;
  bool disables;
};

void PrintTo(const KeyCase &c, std::ostream *os) { *os << c.name; }

class LoaderKey : public testing::TestWithParam<KeyCase> {};

TEST_P(LoaderKey, IsTheLittleEndianWordWhenBothBytesAreGiven) {
  const KeyCase &c = GetParam();
  MemoryImage image;
  for (const auto &[address, value] : c.bytes) image.set(address, value);
  EXPECT_EQ(loaderKey(image), c.key);
  EXPECT_EQ(disablesLoader(image), c.disables);
}

INSTANTIATE_TEST_SUITE_P(
    Images, LoaderKey,
    testing::Values(
        KeyCase{"Disabling", {{0xFFDE, 0x55}, {0xFFDF, 0xAA}}, 0xAA55, true},
        // High byte first is another word: the loader would start.
        KeyCase{
            "BytesSwapped", {{0xFFDE, 0xAA}, {0xFFDF, 0x55}}, 0x55AA, false},
        KeyCase{"KeepsFlash", {{0xFFDE, 0x00}, {0xFFDF, 0x00}}, 0x0000, false},
        // One byte alone leaves the other erased: no key of either kind.
        KeyCase{"LowByteOnly", {{0xFFDE, 0x55}}, std::nullopt, false},
        KeyCase{"HighByteOnly", {{0xFFDF, 0xAA}}, std::nullopt, false},
        KeyCase{"NeighboursOnly",
                {{0xFFDD, 0x55}, {0xFFE0, 0xAA}},
                std::nullopt,
                false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(LoaderKey, DescriptionSaysWhatTheKeyDoes) {
  EXPECT_EQ(describeKey(0xAA55),
            "AA55 (the loader will not start after the next reset)");
  EXPECT_EQ(describeKey(0x0000), "0000 (a wrong password erases nothing)");
  EXPECT_EQ(describeKey(0xFFFF),
            "FFFF (a wrong password erases the whole flash)");
  EXPECT_EQ(describeKey(0x0001),
            "0001 (a wrong password erases the whole flash)");
}

}  // namespace
