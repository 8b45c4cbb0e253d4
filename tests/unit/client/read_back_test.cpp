// SPDX-License-Identifier: MIT
// The client's read-back logic: the blocks it asks the loader for, how it
// compares, the ranges it takes, and the files it writes and reads.
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Vandrel.h"
#include "core/image_format.h"
#include "core/memory_image.h"
#include "core/read_back.h"
#include "image_reader.h"
#include "support/temp_dir.h"

namespace {

using namespace vandrel::cli;
using vandrel::test::TempDir;

MemoryImage memoryOf(uint32_t address, const std::vector<uint8_t> &bytes) {
  MemoryImage memory;
  for (size_t i = 0; i < bytes.size(); ++i) {
    memory.set(address + static_cast<uint32_t>(i), bytes[i]);
  }
  return memory;
}

TEST(Differences, NameEachKeptAddressWithBothBytes) {
  Comparison two;
  two.differing = 3;
  two.first = {{0xC001, 0x02, 0x00}, {0xC004, 0x05, 0x04}};
  EXPECT_EQ(describeDifferences(two),
            (std::vector<std::string>{"0xC001: expected 0x02, found 0x00",
                                      "0xC004: expected 0x05, found 0x04"}));
  // More differ than are kept: the line says so.
  EXPECT_EQ(mismatchLine(two),
            "vandrel: verification failed: 3 bytes differ from the image, the "
            "loader acknowledged every block (0xC001: expected 0x02, found "
            "0x00; 0xC004: expected 0x05, found 0x04; ...); flash the MCU "
            "again, and if it recurs, suspect its flash");
}

TEST(ParseAddressRange, TakesInclusiveHexRangesOfTheAddressSpace) {
  struct Case {
    const char *text;
    std::optional<AddressRange> range;
  };
  const Case cases[] = {
      {"C000-FFFF", AddressRange{0xC000, 0x10000}},
      {"0x1000-0x10ff", AddressRange{0x1000, 0x1100}},
      {"0-0", AddressRange{0, 1}},
      {"FFFF-FFFF", AddressRange{0xFFFF, 0x10000}},
      {"C000", std::nullopt},
      {"FFFF-C000", std::nullopt},
      {"C000-10000", std::nullopt},
      {"G000-FFFF", std::nullopt},
      {"-FFFF", std::nullopt},
      {"C000-", std::nullopt},
      {"C000 - FFFF", std::nullopt},
  };
  for (const Case &c : cases) {
    std::string error;
    EXPECT_EQ(parseAddressRange(c.text, error), c.range) << c.text;
    EXPECT_EQ(error.empty(), c.range.has_value()) << c.text;
  }
}

class MemoryFiles : public testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }
  std::string write(const std::string &name, const std::string &text) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  TempDir temp_{"vandrel-readback"};
  const std::string &dir_ = temp_.path();
};

TEST_F(MemoryFiles, TiTxtHasOneSectionPerRunAndReadsBackTheSame) {
  MemoryImage memory = memoryOf(0xC001, std::vector<uint8_t>(17, 0xA5));
  memory.set(0xFFFF, 0x00);
  const std::string text = encodeImage(ImageFormat::kTiTxt, memory, "a.txt");
  EXPECT_EQ(text,
            "@C001\n"
            "A5 A5 A5 A5 A5 A5 A5 A5 A5 A5 A5 A5 A5 A5 A5 A5\n"
            "A5\n"
            "@FFFF\n"
            "00\n"
            "q\n");
  const LoadedImage back = loadImage(write("read.txt", text), std::nullopt);
  ASSERT_EQ(back.status, kStatusSuccess) << back.error;
  EXPECT_EQ(back.image.known, memory.known);
  EXPECT_EQ(back.image.bytes, memory.bytes);
  EXPECT_EQ(encodeImage(ImageFormat::kTiTxt, MemoryImage{}, "a.txt"), "q\n");
}

TEST_F(MemoryFiles, RawBytesStartAtTheLowestAddressWithHolesErased) {
  MemoryImage memory = memoryOf(0x1000, {1, 2});
  memory.set(0x1004, 5);
  EXPECT_EQ(encodeImage(ImageFormat::kRaw, memory, "a.bin"),
            std::string("\x01\x02\xFF\xFF\x05", 5));
  EXPECT_TRUE(encodeImage(ImageFormat::kRaw, MemoryImage{}, "a.bin").empty());
  EXPECT_TRUE(wantsRawBytes("flash.bin"));
  EXPECT_TRUE(wantsRawBytes("FLASH.BIN"));
  EXPECT_FALSE(wantsRawBytes("flash.txt"));
  EXPECT_FALSE(wantsRawBytes("bin"));
}

TEST_F(MemoryFiles, AnImageIsReadAsTheLibraryWritesIt) {
  // Odd lines keep their bytes at their own addresses; a section at an odd
  // address knows no byte before it; the password takes the vector table
  // with its holes erased.
  const LoadedImage loaded =
      loadImage(write("image.txt", "@C001\n01 02 03\n04\n@FFFE\n00 C0\nq\n"),
                ImageFormat::kTiTxt);
  ASSERT_EQ(loaded.status, kStatusSuccess) << loaded.error;
  const MemoryImage &image = loaded.image;
  EXPECT_EQ(image.ranges(),
            (std::vector<AddressRange>{{0xC001, 0xC005}, {0xFFFE, 0x10000}}));
  EXPECT_EQ(image.bytes[0xC004], 0x04);
  std::array<uint8_t, 32> password;
  password.fill(0xFF);
  password[30] = 0x00;
  password[31] = 0xC0;
  EXPECT_EQ(image.vectorTable(), password);
}

TEST_F(MemoryFiles, AnImageTheJobWouldRefuseIsNotRead) {
  std::string crossing = "@FFF0\n";
  for (int i = 0; i < 20; ++i) crossing += "AA ";
  struct Case {
    std::string path;
    int status;
  };
  const Case cases[] = {
      {write("crossing.txt", crossing + "\nq\n"), kStatusUnexpected},
      {write("above.txt", "@10000\n01 02\nq\n"), kStatusUnexpected},
      {write("headless.txt", "01 02\n@C000\n03 04\n"), kStatusUnexpected},
      {write("long.txt", "@C000\n" + std::string(255, '0') + "\n"),
       kStatusBadLength},
      {dir_ + "/missing.txt", kStatusFileError},
  };
  for (const Case &c : cases) {
    const LoadedImage loaded = loadImage(c.path, ImageFormat::kTiTxt);
    EXPECT_EQ(loaded.status, c.status) << c.path;
    EXPECT_FALSE(loaded.error.empty()) << c.path;
    EXPECT_TRUE(loaded.image.known.none()) << c.path;
    EXPECT_EQ(loaded.library, nullptr) << c.path;
  }
}

}  // namespace
