// SPDX-License-Identifier: MIT
// The transfer as the flash job uses it: blocks, attempts, progress, the
// chunk table's life, and real images from other people's tools, checked
// against an independent reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>

#include "Vandrel.h"
#include "image_files.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "support/paths.h"
#include "support/ti_txt_images.h"

namespace {

using vandrel::test::Block;
using vandrel::test::Bytes;
using vandrel::test::dataBlocks;
using vandrel::test::LogCapture;
using vandrel::test::readWithSrecCat;
using vandrel::test::runProgram;
using vandrel::test::ScriptedLoader;
using vandrel::test::TempDir;
using vandrel::test::TempFile;

// A section of `count` bytes at 0xF000, 16 values a line.
std::string sectionText(int count) {
  std::string text = "@F000\n";
  for (int i = 0; i < count; ++i) {
    char value[8];
    snprintf(value, sizeof value, "%02X%c", i & 0xFF,
             i % 16 == 15 || i == count - 1 ? '\n' : ' ');
    text += value;
  }
  return text + "q\n";
}

Bytes counting(int from, int count) {
  Bytes bytes;
  for (int i = from; i < from + count; ++i) {
    bytes.push_back(static_cast<uint8_t>(i));
  }
  return bytes;
}

int transfer(const ScriptedLoader &loader, const char *path) {
  return transferMSP430TXTFile(loader.host(), path, 0, 0, 0xFFFF, 8, 82);
}

class ImageTransfer : public testing::Test {
 protected:
  void SetUp() override { chunkIdx = -1; }
  void TearDown() override { chunkIdx = -1; }
};

TEST_F(ImageTransfer, MissingFileLeavesTheChunkTableAlone) {
  LogCapture callbacks;
  ScriptedLoader loader;
  chunks[0] = ImageChunk{0x1234, 7, nullptr};
  EXPECT_EQ(transfer(loader, "/nonexistent/image.txt"), kStatusFileError);
  EXPECT_TRUE(callbacks.hasCheck("transferMSP430TXTFile", "fh != NULL"));
  EXPECT_EQ(chunks[0].address, 0x1234u);
  EXPECT_EQ(chunks[0].length, 7u);
  EXPECT_TRUE(loader.frames().empty());
  chunks[0] = ImageChunk{};
}

TEST_F(ImageTransfer, SplitsASectionIntoBlocksOfAtMost250) {
  const TempFile file(sectionText(252));
  LogCapture callbacks;
  ScriptedLoader loader;
  ASSERT_EQ(transfer(loader, file.path()), kStatusSuccess);
  EXPECT_EQ(dataBlocks(loader), (std::vector<Block>{
                                    {0xF000, counting(0, 250)},
                                    {0xF0FA, counting(250, 2)},
                                }));
  EXPECT_TRUE(callbacks.hasMessage("Total bytes to write: 252\n"));
}

TEST_F(ImageTransfer, ReportsProgressAfterEveryBlock) {
  const TempFile file(sectionText(500));
  LogCapture callbacks;
  ScriptedLoader loader;
  ASSERT_EQ(transfer(loader, file.path()), kStatusSuccess);
  EXPECT_EQ(callbacks.progress(), (std::vector<int>{49, 90}));
}

TEST_F(ImageTransfer, ProgressDividesTheProductSoNoShareIsLost) {
  // 3 blocks of 250, 250 and 2 bytes over a range of 100: the product comes
  // first, so the last block reaches start + range exactly.
  const TempFile file(sectionText(502));
  LogCapture callbacks;
  ScriptedLoader loader;
  ASSERT_EQ(
      transferMSP430TXTFile(loader.host(), file.path(), 0, 0, 0xFFFF, 0, 100),
      kStatusSuccess);
  EXPECT_EQ(callbacks.progress(), (std::vector<int>{49, 99, 100}));
}

TEST_F(ImageTransfer, ImageWithoutBytesSendsNothingAndSucceeds) {
  // The offset moves the section's one line above the window.
  const TempFile file("@F000\n01 02\nq\n");
  LogCapture callbacks;
  ScriptedLoader loader;
  EXPECT_EQ(transferMSP430TXTFile(loader.host(), file.path(), 0x1000, 0, 0xFFFF,
                                  8, 82),
            kStatusSuccess);
  EXPECT_EQ(callbacks.messages(),
            std::vector<std::string>{"Total bytes to write: 0\n"});
  EXPECT_TRUE(callbacks.progress().empty());
  EXPECT_TRUE(loader.frames().empty());
}

// The blocks that hold a byte of 0xFFE0-0xFFFF go out after all others, cut
// as before and in their own order, whatever order the file lists them in:
// a job cut short leaves no reset vector into a partly written image.
TEST_F(ImageTransfer, WritesTheVectorTableAfterEveryOtherBlock) {
  const TempFile file("@FF00\n" + [] {
    std::string line;
    for (int i = 0; i < 40; ++i) line += "AA ";
    return line;
  }() + "\n@FFF0\n01 02 03 04\n@C000\n05 06\n@E000\n07 08\nq\n");
  ScriptedLoader loader;
  ASSERT_EQ(transfer(loader, file.path()), kStatusSuccess);
  std::vector<uint16_t> order;
  for (const Block &block : dataBlocks(loader)) order.push_back(block.address);
  EXPECT_EQ(order, (std::vector<uint16_t>{0xFF00, 0xC000, 0xE000, 0xFFF0}));
}

TEST_F(ImageTransfer, KeepsTheBlockSizesWhenTheVectorsGoLast) {
  // 256 bytes at 0xFF00: a block of 250 that reaches into the vector table
  // and one of 6; both go last, in their order, after the block at 0xC000.
  std::string text = "@FF00\n";
  for (int i = 0; i < 256; ++i)
    text += "11" + std::string(i % 16 == 15 ? "\n" : " ");
  text += "@C000\n22 33\nq\n";
  const TempFile file(text);
  ScriptedLoader loader;
  ASSERT_EQ(transfer(loader, file.path()), kStatusSuccess);
  std::vector<std::pair<uint16_t, size_t>> blocks;
  for (const Block &block : dataBlocks(loader)) {
    blocks.emplace_back(block.address, block.bytes.size());
  }
  EXPECT_EQ(blocks, (std::vector<std::pair<uint16_t, size_t>>{
                        {0xC000, 2}, {0xFF00, 250}, {0xFFFA, 6}}));
}

struct AttemptCase {
  const char *name;
  std::deque<ScriptedLoader::Reply> replies;
  int status;
  size_t frames;      // data-block frames the loader saw
  int vtime = 20;     // the host's read timeout, in tenths of a second
  size_t erases = 0;  // erase segment frames (0x16 at 0xF000)
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const AttemptCase &c, std::ostream *out) { *out << c.name; }

class BlockAttempts : public testing::TestWithParam<AttemptCase> {};

TEST_P(BlockAttempts, EndAsTheLoaderAnswers) {
  const auto &c = GetParam();
  chunkIdx = -1;
  const TempFile file("@F000\n01 02 03 04\n@F100\n05 06\nq\n");
  LogCapture callbacks;
  ScriptedLoader loader(c.replies, c.vtime);
  EXPECT_EQ(transfer(loader, file.path()), c.status);
  std::vector<Block> blocks;
  size_t erases = 0;
  for (const auto &frame : loader.frames()) {
    if (frame.command == 0x12) {
      blocks.push_back({frame.address, frame.data});
    } else {
      EXPECT_EQ(frame.command, 0x16);
      EXPECT_EQ(frame.address, 0xF000);
      EXPECT_EQ(frame.lengthField, 0xA502);
      ++erases;
    }
  }
  ASSERT_EQ(blocks.size(), c.frames);
  EXPECT_EQ(erases, c.erases);
  // Every attempt sends the same block, and so does the write after an
  // erase.
  const size_t sameBlock = c.erases != 0 && c.status == kStatusSuccess ? 4 : 3;
  for (size_t i = 0; i < std::min(sameBlock, blocks.size()); ++i) {
    EXPECT_EQ(blocks[i], (Block{0xF000, {1, 2, 3, 4}}));
  }
  size_t attemptsLogged = 0;
  for (const auto &message : callbacks.messages()) {
    if (message.rfind("-> sendData:", 0) == 0) ++attemptsLogged;
  }
  EXPECT_EQ(attemptsLogged, c.frames);
  chunkIdx = -1;
}

const ScriptedLoader::Reply kAck = Bytes{0x90};
const ScriptedLoader::Reply kNak = Bytes{0xA0};

INSTANTIATE_TEST_SUITE_P(
    Attempts, BlockAttempts,
    testing::Values(
        AttemptCase{
            "ThirdAttemptWrites", {kNak, kNak, kAck}, kStatusSuccess, 4},
        // A block refused three times may be half written: its segment
        // is erased (the next reply) and the block written again.
        // (then the second section's block).
        AttemptCase{"ThreeRefusalsThenEraseAndWrite",
                    {kNak, kNak, kNak},
                    kStatusSuccess,
                    5,
                    20,
                    1},
        // Both rounds of erasing refused: the block counts as refused.
        AttemptCase{"ThreeRefusalsAndNoErase",
                    {kNak, kNak, kNak, kNak, kNak},
                    kStatusDeviceError,
                    3,
                    20,
                    2},
        AttemptCase{"WrongByteCountsAsRefusal",
                    {Bytes{0x00}, kNak, kNak, kNak, kNak},
                    kStatusDeviceError,
                    3,
                    20,
                    2},
        AttemptCase{"SilenceEndsAtOnce", {std::nullopt}, kStatusFatal, 1, 1},
        AttemptCase{
            "SilenceAfterARefusal", {kNak, std::nullopt}, kStatusFatal, 2, 1}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ImageTransfer, ReleasesEveryBufferAndKeepsTheTable) {
  const TempFile file("@F000\n01 02 03\n@F100\n04 05\nq\n");
  ScriptedLoader loader;
  ASSERT_EQ(transfer(loader, file.path()), kStatusSuccess);
  EXPECT_EQ(chunkIdx, 10);
  EXPECT_EQ(chunks[0].address, 0xF000u);
  EXPECT_EQ(chunks[0].length, 4u);
  EXPECT_EQ(chunks[1].address, 0xF100u);
  EXPECT_EQ(chunks[1].length, 2u);
  for (const auto &chunk : chunks) EXPECT_EQ(chunk.data, nullptr);
}

TEST_F(ImageTransfer, SecondTransferNeedsTheJobsReset) {
  const TempFile file("@F000\n01 02\nq\n");
  ScriptedLoader loader;
  ASSERT_EQ(transfer(loader, file.path()), kStatusSuccess);
  LogCapture callbacks;
  EXPECT_EQ(transfer(loader, file.path()), kStatusUnexpected);
  EXPECT_TRUE(
      callbacks.hasCheck("transferMSP430TXTFile", "chunkIdx<NUMELS(chunks)"));
  EXPECT_EQ(loader.frames().size(), 1u);
}

// Real images, written by other people's tools, must reach the MCU exactly
// as an independent reader sees them.
class PeerImages : public testing::TestWithParam<const char *> {};

std::filesystem::path peerImage(const char *name) {
  return std::filesystem::path(vandrel::test::kPeerImagesDir) / name;
}

TEST_P(PeerImages, ReachTheMcuAsAnIndependentReaderSeesThem) {
  const auto image = peerImage(GetParam());
  if (!std::filesystem::exists(image)) GTEST_SKIP() << "no " << image;
  if (runProgram({"srec_cat", "-version"}).exitCode != 0) {
    GTEST_SKIP() << "srec_cat is not installed";
  }
  // The 64 KiB the image fills, holes erased, as srec_cat reads it.
  const TempDir scratch("vandrel-srec");
  ASSERT_FALSE(scratch.path().empty());
  std::string error;
  const auto reference = readWithSrecCat(image.string(), scratch.path(), error);
  ASSERT_TRUE(reference) << error;
  const Bytes &expected = reference->bytes;

  // The image as its tool wrote it, and as srec_cat writes it again
  // (upper case, LF, 16 values a line, four-digit addresses).
  const std::string rewritten = scratch.path() + "/rewritten.txt";
  ASSERT_EQ(runProgram({"srec_cat", image.string(), "-ti-txt", "-o", rewritten,
                        "-ti-txt"})
                .exitCode,
            0);
  for (const std::string &path : {image.string(), rewritten}) {
    SCOPED_TRACE(path);
    chunkIdx = -1;
    LogCapture callbacks;
    ScriptedLoader loader;
    ASSERT_EQ(transfer(loader, path.c_str()), kStatusSuccess)
        << testing::PrintToString(callbacks.messages());

    // Flash as the MCU has it: erased, and writing only clears bits.
    // The loader takes only whole words, each at most once after an erase.
    Bytes flash(0x10000, 0xFF);
    std::vector<bool> written(0x10000, false);
    for (const auto &block : dataBlocks(loader)) {
      EXPECT_EQ(block.address % 2, 0u) << block;
      EXPECT_EQ(block.bytes.size() % 2, 0u) << block;
      EXPECT_LE(block.bytes.size(), 250u);
      for (size_t i = 0; i < block.bytes.size(); ++i) {
        const size_t address = (block.address + i) & 0xFFFF;
        EXPECT_FALSE(written[address]) << "written twice: " << block;
        written[address] = true;
        flash[address] &= block.bytes[i];
      }
    }
    for (size_t address = 0; address < flash.size(); ++address) {
      ASSERT_EQ(flash[address], expected[address])
          << "first difference at 0x" << std::hex << address;
    }
    EXPECT_EQ(callbacks.progress().back(), 90);
  }
  chunkIdx = -1;
}

INSTANTIATE_TEST_SUITE_P(Images, PeerImages,
                         testing::Values("msptool-blinky.txt", "NP25-np25.txt",
                                         "NP34-np34-01.txt",
                                         "NP34-np34-01np.txt",
                                         "NP34-PASS-01.txt",
                                         "MSP430-BSL-example-TI-TXT.txt",
                                         "MSP430-BSL-example-pwd.txt",
                                         "python-msp430-tools-BL_150S_14x.txt",
                                         "BSL430.NET-Gb-S.txt"),
                         [](const auto &info) {
                           std::string name = info.param;
                           for (char &c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c)))
                               c = '_';
                           }
                           return name;
                         });

}  // namespace
