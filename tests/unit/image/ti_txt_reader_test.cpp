// How the transfer reads TI-TXT files: each case is a small file, and what
// counts is what reached the loader (address and bytes of every block), the
// status, and the check that a refused file logs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "Vandrel.h"
#include "image_files.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

using vandrel::test::Block;
using vandrel::test::Bytes;
using vandrel::test::LogCapture;
using vandrel::test::ScriptedLoader;
using vandrel::test::TempFile;

struct ReaderCase {
  const char *name;
  std::string text;
  int status;
  std::vector<Block> blocks;
  const char *check = nullptr;  // logged when the file is refused
  std::array<uint32_t, 3> window = {0, 0, 0xFFFF};  // offset, min, max
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ReaderCase &c, std::ostream *out) { *out << c.name; }

// 49 values 00 .. 30; the 50-value line adds 31.
std::string valuesText(int count) {
  std::string line;
  for (int i = 0; i < count; ++i) {
    char value[16];
    snprintf(value, sizeof value, "%02X ", i);
    line += value;
  }
  return line;
}

Bytes counting(int count) {
  Bytes bytes;
  for (int i = 0; i < count; ++i) bytes.push_back(static_cast<uint8_t>(i));
  return bytes;
}

// A line of exactly `length` characters holding the values AA BB.
std::string lineOf(size_t length) {
  std::string line = "AA BB ;";
  line.resize(length, 'x');
  return line;
}

Bytes padded(Bytes bytes) {
  if (bytes.size() % 2 != 0) bytes.push_back(0xFF);
  return bytes;
}

std::string tenSections() {
  std::string text;
  for (int i = 0; i < 10; ++i) {
    text +=
        "@F" + std::to_string(i) + "00\n" + "0" + std::to_string(i) + " 00\n";
  }
  return text;
}

std::vector<Block> tenBlocks() {
  std::vector<Block> blocks;
  for (int i = 0; i < 10; ++i) {
    blocks.push_back(Block{static_cast<uint16_t>(0xF000 + i * 0x100),
                           {static_cast<uint8_t>(i), 0x00}});
  }
  return blocks;
}

class TiTxtReader : public testing::TestWithParam<ReaderCase> {};

TEST_P(TiTxtReader, SendsTheFilesBytesAtTheirAddresses) {
  const auto &c = GetParam();
  const TempFile file(c.text);
  LogCapture callbacks;
  ScriptedLoader loader;
  chunkIdx = -1;
  EXPECT_EQ(transferMSP430TXTFile(loader.host(), file.path(), c.window[0],
                                  c.window[1], c.window[2], 8, 82),
            c.status);
  EXPECT_EQ(vandrel::test::dataBlocks(loader), c.blocks);
  if (c.check != nullptr) {
    EXPECT_TRUE(callbacks.hasCheck("transferMSP430TXTFile", c.check))
        << testing::PrintToString(callbacks.messages());
  }
  if (c.status != kStatusSuccess) {
    // A refused file is refused whole, before anything is sent, and says
    // nothing but its one check.
    EXPECT_EQ(callbacks.messages().size(), c.check != nullptr ? 1u : 0u)
        << testing::PrintToString(callbacks.messages());
  } else {
    EXPECT_EQ(callbacks.checks().size(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, TiTxtReader,
    testing::Values(
        // Line ends and empty lines.
        ReaderCase{"LfLines",
                   "@F000\n01 02\n03 04\nq\n",
                   kStatusSuccess,
                   {{0xF000, {1, 2, 3, 4}}}},
        ReaderCase{"CrLfLines",
                   "@F000\r\n01 02\r\n03 04\r\nq\r\n",
                   kStatusSuccess,
                   {{0xF000, {1, 2, 3, 4}}}},
        ReaderCase{"CrLines",
                   "@F000\r01 02\r03 04\rq\r",
                   kStatusSuccess,
                   {{0xF000, {1, 2, 3, 4}}}},
        ReaderCase{"EmptyLinesVanish",
                   "\r\n\n@F000\n\n\r\n01 02\r\r\n03 04",
                   kStatusSuccess,
                   {{0xF000, {1, 2, 3, 4}}}},
        ReaderCase{"EmptyFile", "", kStatusSuccess, {}},
        ReaderCase{"OnlyLineEnds", "\r\n\r\n\n", kStatusSuccess, {}},
        ReaderCase{"OnlyQ", "q\n", kStatusSuccess, {}},
        // Line length: 254 characters at most, wherever the line stands.
        ReaderCase{"Line254",
                   "@F000\n" + lineOf(254) + "\nq\n",
                   kStatusSuccess,
                   {{0xF000, {0xAA, 0xBB}}}},
        ReaderCase{
            "Line255", "@F000\n" + lineOf(255) + "\nq\n", kStatusBadLength, {}},
        ReaderCase{"Line255AfterQ",
                   "@F000\n01 02\nq\n" + lineOf(255) + "\n",
                   kStatusBadLength,
                   {}},
        ReaderCase{"LongLastLineWithoutLineEnd",
                   "@F000\n01 02\n" + lineOf(300),
                   kStatusBadLength,
                   {}},
        // Values per line.
        ReaderCase{"Values49",
                   "@F000\n" + valuesText(49) + "\nq\n",
                   kStatusSuccess,
                   {{0xF000, padded(counting(49))}}},
        ReaderCase{"Values50",
                   "@F000\n" + valuesText(50) + "\nq\n",
                   kStatusBadLength,
                   {},
                   "len < sizeof(data)"},
        // Odd lines keep their bytes at their own addresses; only the
        // section's end is completed, with the erased value.
        ReaderCase{"OddLinesDoNotShift",
                   "@F000\n01 02 03\n04 05\nq\n",
                   kStatusSuccess,
                   {{0xF000, {1, 2, 3, 4, 5, 0xFF}}}},
        ReaderCase{"ManyOddLines",
                   "@F000\n01\n02 03 04\n05\nq\n",
                   kStatusSuccess,
                   {{0xF000, {1, 2, 3, 4, 5, 0xFF}}}},
        ReaderCase{
            "OddSectionsEachCompleted",
            "@F000\n01 02 03\n@F100\n04\n@F200\n05 06\nq\n",
            kStatusSuccess,
            {{0xF000, {1, 2, 3, 0xFF}}, {0xF100, {4, 0xFF}}, {0xF200, {5, 6}}}},
        // The loader writes whole words at even addresses: a section that
        // starts or ends inside a word is widened with the erased value, and
        // a word that two sections share goes out once, with both bytes,
        // from the section that ends in it.
        ReaderCase{"OddStart",
                   "@F001\n01 02 03\nq\n",
                   kStatusSuccess,
                   {{0xF000, {0xFF, 1, 2, 3}}}},
        ReaderCase{"OneByteAtAnOddAddress",
                   "@FFFF\n7E\nq\n",
                   kStatusSuccess,
                   {{0xFFFE, {0xFF, 0x7E}}}},
        ReaderCase{"SectionsMeetInsideAWord",
                   "@F000\n01 02 03\n@F003\n04 05 06\nq\n",
                   kStatusSuccess,
                   {{0xF000, {1, 2, 3, 4}}, {0xF004, {5, 6}}}},
        ReaderCase{"SectionsMeetInsideAWordListedBackwards",
                   "@F003\n04 05 06\n@F000\n01 02 03\nq\n",
                   kStatusSuccess,
                   {{0xF004, {5, 6}}, {0xF000, {1, 2, 3, 4}}}},
        ReaderCase{"OneByteSectionsFillOneWord",
                   "@F000\n01\n@F001\n02\n@F002\n03\nq\n",
                   kStatusSuccess,
                   {{0xF000, {1, 2}}, {0xF002, {3, 0xFF}}}},
        ReaderCase{"ChainOfOddSections",
                   "@F001\n01 02\n@F003\n03 04\n@F005\n05\nq\n",
                   kStatusSuccess,
                   {{0xF000, {0xFF, 1, 2, 3}}, {0xF004, {4, 5}}}},
        ReaderCase{"OddSectionsAWordApartStayApart",
                   "@F000\n01\n@F003\n02\nq\n",
                   kStatusSuccess,
                   {{0xF000, {1, 0xFF}}, {0xF002, {0xFF, 2}}}},
        // Values are read leniently, and the first non-number ends a line.
        ReaderCase{"TrailingComment",
                   "@F000\nAA BB ; a word\nq\n",
                   kStatusSuccess,
                   {{0xF000, {0xAA, 0xBB}}}},
        ReaderCase{"CommaEndsTheValues",
                   "@F000\nAA,BB\nq\n",
                   kStatusSuccess,
                   {{0xF000, {0xAA, 0xFF}}}},
        ReaderCase{"LowEightBits",
                   "@F000\n1FF -1 0x12 +3 aB 123456789ABCDEF0C\n",
                   kStatusSuccess,
                   {{0xF000, {0xFF, 0xFF, 0x12, 0x03, 0xAB, 0x0C}}}},
        ReaderCase{"TabsAndTrailingBlanks",
                   "@F000\n\t01\t02   \nq\n",
                   kStatusSuccess,
                   {{0xF000, {1, 2}}}},
        // Section addresses.
        ReaderCase{"AddressPlain",
                   "@F000\n01 02\n",
                   kStatusSuccess,
                   {{0xF000, {1, 2}}}},
        ReaderCase{"AddressAfterBlank",
                   "@ F000\n01 02\n",
                   kStatusSuccess,
                   {{0xF000, {1, 2}}}},
        ReaderCase{"AddressWithPrefix",
                   "@0xF000\n01 02\n",
                   kStatusSuccess,
                   {{0xF000, {1, 2}}}},
        ReaderCase{"AddressLowerCase",
                   "@f000\n01 02\n",
                   kStatusSuccess,
                   {{0xF000, {1, 2}}}},
        ReaderCase{"LoneAt", "@\n01 02\n", kStatusSuccess, {{0x0000, {1, 2}}}},
        // Inputs on which the fuzz target's comparison with srec_cat first
        // failed: where the two readers part, ours keeps its leniencies.
        ReaderCase{
            "QAfterValuesIsACommentNotTheEnd",
            "@C000\n00 01 02 0q\n04 05 06\n@C100\n00 01 02\nq\n",
            kStatusSuccess,
            {{0xC000, {0, 1, 2, 0, 4, 5, 6, 0xFF}}, {0xC100, {0, 1, 2, 0xFF}}}},
        ReaderCase{"AddressLineIgnoresWhatFollowsTheAddress",
                   "@F000 02 03\n00 01\nq\n",
                   kStatusSuccess,
                   {{0xF000, {0, 1}}}},
        ReaderCase{"SectionAboveTheWindowBeforeOneInside",
                   "@10000\n01 02\n@F000\n03 04\nq\n",
                   kStatusSuccess,
                   {{0xF000, {3, 4}}}},
        // The first character decides a line's kind.
        ReaderCase{"QEndsTheImage",
                   "@F000\n01 02\nq\n@F100\n03 04\n",
                   kStatusSuccess,
                   {{0xF000, {1, 2}}}},
        ReaderCase{"UpperQIsData",
                   "@F000\n01 02\nQ\n03 04\n",
                   kStatusSuccess,
                   {{0xF000, {1, 2, 3, 4}}}},
        ReaderCase{"BlankAheadOfQIsData",
                   "@F000\n01 02\n q\n03 04\n",
                   kStatusSuccess,
                   {{0xF000, {1, 2, 3, 4}}}},
        ReaderCase{"BlankAheadOfAtIsData",
                   "@F000\n01 02\n @F100\n03 04\n",
                   kStatusSuccess,
                   {{0xF000, {1, 2, 3, 4}}}},
        // Sections.
        ReaderCase{"TenSections", tenSections(), kStatusSuccess, tenBlocks()},
        ReaderCase{"EleventhSection",
                   tenSections() + "@FB00\n01 02\n",
                   kStatusUnexpected,
                   {},
                   "chunkIdx<NUMELS(chunks)"},
        ReaderCase{"EmptySectionsSendNothing",
                   "@F000\n@F100\n01 02\n@F200\n",
                   kStatusSuccess,
                   {{0xF100, {1, 2}}}},
        // Data with no section to go to refuses the file; a line without
        // values is harmless anywhere.
        ReaderCase{"DataBeforeFirstSection",
                   "01 02\n@F000\n03 04\nq\n",
                   kStatusUnexpected,
                   {},
                   "section_ >= 0"},
        ReaderCase{"CommentBeforeFirstSection",
                   "; image\n@F000\n03 04\nq\n",
                   kStatusSuccess,
                   {{0xF000, {3, 4}}}},
        // The window.
        ReaderCase{
            "SectionAboveTheWindow", "@10000\n01 02\nq\n", kStatusSuccess, {}},
        ReaderCase{"LineAtTopOfWindowTakenWhole",
                   "@FFF0\n" + valuesText(20) + "\n",
                   kStatusSuccess,
                   {{0xFFF0, counting(20)}}},
        ReaderCase{"WindowDropsTheEndOfASection",
                   "@FFFC\n01 02\n03 04\n05 06\nq\n",
                   kStatusSuccess,
                   {{0xFFFC, {1, 2, 3, 4}}}},
        ReaderCase{"WindowDropsTheStartOfASection",
                   "@F000\n01 02 03\n04 05\n06 07\nq\n",
                   kStatusSuccess,
                   {{0xF002, {0xFF, 4, 5, 6, 7, 0xFF}}},
                   nullptr,
                   {0, 0xF001, 0xFFFF}},
        ReaderCase{"WindowDropsTheMiddleOfASection",
                   "@FFFFFFFE\n01 02\n03 04\n05 06\nq\n",
                   kStatusSuccess,
                   {{0xFFFE, {1, 2}}, {0x0002, {5, 6}}},
                   nullptr,
                   {0, 2, 0xFFFFFFFF}},
        ReaderCase{"OffsetOnlyMovesTheWindow",
                   "@1F000\n01 02\nq\n",
                   kStatusSuccess,
                   {{0xF000, {1, 2}}},
                   nullptr,
                   {0xFFFF0000, 0, 0xFFFF}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(TiTxtReader, UnreadableFileIsNotAnEmptyImage) {
  // A directory opens for reading, but reading it fails.
  const vandrel::test::TempDir dir("vandrel-image-dir");
  ASSERT_FALSE(dir.path().empty());
  LogCapture callbacks;
  ScriptedLoader loader;
  chunkIdx = -1;
  EXPECT_EQ(transferMSP430TXTFile(loader.host(), dir.path().c_str(), 0, 0,
                                  0xFFFF, 8, 82),
            kStatusBadLength);
  EXPECT_TRUE(callbacks.hasCheck("transferMSP430TXTFile", "!ferror(file)"));
  EXPECT_TRUE(loader.frames().empty());
}

}  // namespace
