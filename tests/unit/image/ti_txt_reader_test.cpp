// SPDX-License-Identifier: MIT
// How the transfer reads TI-TXT files: each case is a small file, and what
// counts is what reached the loader (address and bytes of every block), the
// status, and the check that a refused file logs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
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
  // A refusal's own line: "Image refused: ..." naming this line and word.
  int line = 0;
  const char *word = nullptr;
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
  std::string line = "AA BB";
  line.resize(length, ' ');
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
  const auto &messages = callbacks.messages();
  if (c.check != nullptr) {
    EXPECT_TRUE(callbacks.hasCheck("transferMSP430TXTFile", c.check))
        << testing::PrintToString(messages);
  }
  if (c.word != nullptr) {
    ASSERT_FALSE(messages.empty());
    const std::string &refusal = messages.front();
    EXPECT_EQ(refusal.rfind("Image refused: ", 0), 0u) << refusal;
    if (c.line > 0) {
      const std::string named = "line " + std::to_string(c.line);
      const size_t at = refusal.find(named);
      ASSERT_NE(at, std::string::npos) << refusal;
      EXPECT_FALSE(
          std::isdigit(static_cast<unsigned char>(refusal[at + named.size()])))
          << refusal;
    }
    EXPECT_NE(refusal.find(c.word), std::string::npos) << refusal;
  }
  if (c.status != kStatusSuccess) {
    // A refused file is refused whole, before anything is sent, and says
    // nothing but its refusal and its one check.
    EXPECT_EQ(messages.size(),
              (c.check != nullptr ? 1u : 0u) + (c.word != nullptr ? 1u : 0u))
        << testing::PrintToString(messages);
  } else {
    EXPECT_EQ(callbacks.checks().size(), 0u);
  }
}

// A refusal row: the status, the check, and the line and word it names.
ReaderCase refused(const char *name, std::string text, int line,
                   const char *word, const char *check,
                   int status = kStatusUnexpected) {
  return ReaderCase{name, std::move(text), status, {}, check, line, word};
}

constexpr const char *kValue = "isHexNumber(word)";
constexpr const char *kTwoDigits = "word.size() <= kMaxValueDigits";
constexpr const char *kAddress =
    "isHexNumber(digits) && digits.size() <= kMaxAddressDigits";
constexpr const char *kKind = "isBlank(line[0]) || isHexDigit(line[0])";
constexpr const char *kEnd = "closingLineSeen";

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
                   "\r\n\n@F000\n\n\r\n01 02\r\r\n03 04\nq",
                   kStatusSuccess,
                   {{0xF000, {1, 2, 3, 4}}}},
        ReaderCase{"OnlyQ", "q\n", kStatusSuccess, {}},
        // What real files and srec_cat write: lower case, blanks around the
        // values and after "@" and "q" lines, tabs, one-digit values and
        // addresses.
        ReaderCase{"LowerCase",
                   "@f00a\nab cd\nq\n",
                   kStatusSuccess,
                   {{0xF00A, {0xAB, 0xCD}}}},
        ReaderCase{"BlanksAroundEverything",
                   "@F000 \t\n\t01\t02   \n  \nq  \n",
                   kStatusSuccess,
                   {{0xF000, {1, 2}}}},
        ReaderCase{"OneDigitValuesAndAddress",
                   "@E\n1 2 a\nq\n",
                   kStatusSuccess,
                   {{0x000E, {1, 2, 0x0A, 0xFF}}}},
        // The closing line ends the image: nothing after it is parsed.
        ReaderCase{"QEndsTheImage",
                   "@F000\n01 02\nq\n@F100\n03 04\nzz \x01\n",
                   kStatusSuccess,
                   {{0xF000, {1, 2}}}},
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
        // Anything else on a data line refuses the file, with the line and
        // the word: a typo must not shift the bytes after it.
        refused("LetterForADigit", "@F000\nB2 40\nB2 4O 01\nq\n", 3, "\"4O\"",
                kValue),
        refused("TrailingComment", "@F000\nAA BB ; a word\nq\n", 2, "\";\"",
                kValue),
        refused("Comma", "@F000\nAA,BB\nq\n", 2, "\"AA,BB\"", kValue),
        refused("Sign", "@F000\n01 -03\nq\n", 2, "\"-03\"", kValue),
        refused("Prefix", "@F000\n0x12\nq\n", 2, "\"0x12\"", kValue),
        refused("ThreeDigits", "@F000\n01 100\nq\n", 2, "\"100\"", kTwoDigits),
        refused("FiveDigits", "@F000\nABCDE\nq\n", 2, "\"ABCDE\"", kTwoDigits),
        refused("ZeroPaddedByte", "@F000\n0FF\nq\n", 2, "\"0FF\"", kTwoDigits),
        refused("FormFeedIsNoBlank", "@F000\n01\f02\nq\n", 2, "\"01\\x0C02\"",
                kValue),
        refused("NonAscii", "@F000\n01 \xC2\xB5\nq\n", 2, "\"\\xC2\\xB5\"",
                kValue),
        refused("BlankAheadOfQ", "@F000\n01 02\n q\n03 04\nq\n", 3, "\"q\"",
                kValue),
        refused("BlankAheadOfAt", "@F000\n01 02\n @F100\n03 04\nq\n", 3,
                "\"@F100\"", kValue),
        // Line numbers count empty lines and each CR, LF or CR LF once.
        refused("LineNumbersCountEveryLineEnd", "@F000\r\n\r\n01 02\r\r4O\nq\n",
                5, "\"4O\"", kValue),
        // Address lines: "@" and 1 to 4 hex digits.
        refused("AddressAfterBlank", "@ F000\n01 02\nq\n", 1, "\"@ F000\"",
                kAddress),
        refused("AddressWithPrefix", "@0xF000\n01 02\nq\n", 1, "\"@0xF000\"",
                kAddress),
        refused("LoneAt", "@\n01 02\nq\n", 1, "\"@\"", kAddress),
        refused("FiveDigitAddress", "@0F000\n01 02\nq\n", 1, "\"@0F000\"",
                kAddress),
        refused("AddressAboveSixteenBits", "@10000C000\n01 02\nq\n", 1,
                "\"@10000C000\"", kAddress),
        refused("ValuesOnTheAddressLine", "@F000 02 03\n00 01\nq\n", 1,
                "\"@F000 02 03\"", kAddress),
        // Lines of no kind.
        refused("Word", "@F000\n01 02\nzz\nq\n", 3, "\"zz\"", kKind),
        refused("UpperQ", "@F000\n01 02\nQ\nq\n", 3, "\"Q\"", kKind),
        refused("MoreAfterQ", "@F000\n01 02\nquit\n", 3, "\"quit\"",
                "onlyBlanks(line.substr(1))"),
        refused("CommentBeforeFirstSection", "; image\n@F000\n03 04\nq\n", 1,
                "\";\"", kKind),
        refused("NulByte", std::string("@F000\n01 02\n03\0 04\nq\n", 21), 3,
                "NUL", "!containsNul(line)"),
        refused("ByteOrderMark", "\xEF\xBB\xBF@F000\n01 02\nq\n", 1, "BOM",
                "!text.starts_with(kByteOrderMark)"),
        // The end: only "q" says that the file is whole.
        refused("NoQ", "@F000\n01 02\n03 04\n", 3, "\"q\"", kEnd),
        refused("CutInsideALine", "@F000\n01 02\n03 0", 3, "\"q\"", kEnd),
        refused("EmptyFile", "", 0, "empty", kEnd),
        refused("OnlyLineEnds", "\r\n\r\n\n", 3, "\"q\"", kEnd),
        // Sections.
        ReaderCase{"TenSections", tenSections() + "q\n", kStatusSuccess,
                   tenBlocks()},
        ReaderCase{"EleventhSection",
                   tenSections() + "@FB00\n01 02\nq\n",
                   kStatusUnexpected,
                   {},
                   "chunkIdx<NUMELS(chunks)"},
        ReaderCase{"EmptySectionsSendNothing",
                   "@F000\n@F100\n01 02\n@F200\nq\n",
                   kStatusSuccess,
                   {{0xF100, {1, 2}}}},
        // Data with no section to go to refuses the file.
        refused("DataBeforeFirstSection", "01 02\n@F000\n03 04\nq\n", 1,
                "\"01\"", "section_ >= 0"),
        // The window.
        ReaderCase{"LineAtTopOfWindowTakenWhole",
                   "@FFF0\n" + valuesText(20) + "\nq\n",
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
                   0,
                   nullptr,
                   {0, 0xF001, 0xFFFF}},
        // With the offset, 0xF002 comes to 2^32 and wraps to 0, below the
        // window, while 0xF000 and 0xF004 come to its two ends.
        ReaderCase{"WindowDropsTheMiddleOfASection",
                   "@F000\n01 02\n03 04\n05 06\nq\n",
                   kStatusSuccess,
                   {{0xF000, {1, 2}}, {0xF004, {5, 6}}},
                   nullptr,
                   0,
                   nullptr,
                   {0xFFFF0FFE, 2, 0xFFFFFFFF}},
        ReaderCase{"OffsetOnlyMovesTheWindow",
                   "@F000\n01 02\nq\n",
                   kStatusSuccess,
                   {{0xF000, {1, 2}}},
                   nullptr,
                   0,
                   nullptr,
                   {0x1000, 0x10000, 0x10001}}),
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
