// SPDX-License-Identifier: MIT
// VandrelImageLoad, the one reader of every format: what each format's
// refusals give a caller (status, the log's line, the event's reason, line
// and words, an empty image), that the format found is named also after a
// refusal, and that a caller's own bytes make runs as a file's do.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Vandrel.h"
#include "support/elf_fixture.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/ti_txt_images.h"

namespace {

using namespace vandrel::test;

struct Refused {
  int reason = 0;
  int line = -1;
  std::string detail;
  std::string path;
  int events = 0;
};

void onEvent(const VandrelEvent *event, void *context) {
  if (event->kind != kVandrelEventImageRefused) return;
  auto &seen = *static_cast<Refused *>(context);
  ++seen.events;
  seen.reason = event->reason;
  seen.line = event->line;
  seen.detail = event->detail != nullptr ? event->detail : "";
  seen.path = event->text != nullptr ? event->text : "";
}

struct ImageHolder {
  VandrelImage *image = VandrelImageNew();
  ~ImageHolder() { VandrelImageFree(image); }
};

struct Case {
  const char *name;
  std::string content;
  int format;  // asked for
  int status;
  int reason;
  int line;
  std::string detail;  // the event's words (empty: what stood there)
  int formatFound;
};

const std::string kHexEnd = ":00000001FF\n";

std::vector<Case> cases() {
  ElfFixture arm;
  arm.machine = EM_ARM;
  arm.segments.push_back(loadSegment(0xC000, patternBytes(4, 1)));
  ElfFixture high;
  high.segments.push_back(loadSegment(0xFFF0, patternBytes(32, 1)));
  ElfFixture empty;
  empty.segments.push_back(loadSegment(0xC000, {}));
  return {
      {"HexChecksum", ":0400100001020304E3\n" + kHexEnd, kVandrelFormatDetect,
       kStatusNoImage, kVandrelImageBadRecord, 1,
       "line 1: the checksum is 0xE3, the record's bytes need 0xE2",
       kVandrelFormatIntelHex},
      {"HexOverlap", ":020000000102FB\n:0200010003FFFB\n" + kHexEnd,
       kVandrelFormatIntelHex, kStatusUnexpected, kVandrelImageOverlap, 2,
       "line 2: gives 0x0001 again, which line 1 gave already",
       kVandrelFormatIntelHex},
      {"HexNoEnd", ":0400100001020304E2\n", kVandrelFormatDetect,
       kStatusNoImage, kVandrelImageBadRecord, 0,
       "the file ends without an end-of-file record (type 0x01): it may be "
       "truncated",
       kVandrelFormatIntelHex},
      {"HexNoByte", kHexEnd, kVandrelFormatDetect, kStatusNoImage,
       kVandrelImageEmpty, 0, "", kVandrelFormatIntelHex},
      {"SrecordReservedS4", "S4030000FC\n", kVandrelFormatDetect,
       kStatusNoImage, kVandrelImageBadRecord, 1,
       "line 1: S4 is a reserved record type", kVandrelFormatSrecord},
      {"SrecordAbove", "S20810000001020304DD\nS804000000FB\n",
       kVandrelFormatSrecord, kStatusUnexpected,
       kVandrelImageBeyondAddressSpace, 1,
       "line 1: bytes at 0x100000-0x100003, outside the MCU's 0x0000-0xFFFF",
       kVandrelFormatSrecord},
      {"ElfForAnotherMachine", elfFile(arm), kVandrelFormatDetect,
       kStatusNoImage, kVandrelImageForeign, 0,
       "an ELF file for ARM (machine 40), not for the MSP430 (machine 105)",
       kVandrelFormatElf},
      {"ElfAboveTheTop", elfFile(high), kVandrelFormatElf, kStatusUnexpected,
       kVandrelImageBeyondAddressSpace, 0,
       "section 1 (.load0): bytes at 0xFFF0-0x1000F, outside the MCU's "
       "0x0000-0xFFFF",
       kVandrelFormatElf},
      {"ElfWithoutBytes", elfFile(empty), kVandrelFormatDetect, kStatusNoImage,
       kVandrelImageEmpty, 0, "", kVandrelFormatElf},
      // An ELF file named as Intel HEX is read as what it was called.
      {"ElfAskedAsHex", elfFile(high), kVandrelFormatIntelHex, kStatusNoImage,
       kVandrelImageBadRecord, 1, "", kVandrelFormatIntelHex},
      {"TiTxtValue", "@C000\n4O\nq\n", kVandrelFormatDetect, kStatusUnexpected,
       kVandrelImageBadValue, 2, "4O", kVandrelFormatTiTxt},
      {"TiTxtEleventhSection",
       [] {
         std::string text;
         for (int i = 0; i < 11; ++i)
           text += "@" + std::to_string(1000 + i * 10) + "\n00 00\n";
         return text + "q\n";
       }(),
       kVandrelFormatTiTxt, kStatusUnexpected, kVandrelImageTooManySections, 21,
       "", kVandrelFormatTiTxt},
      {"TiTxtNoByte", "q\n", kVandrelFormatDetect, kStatusNoImage,
       kVandrelImageEmpty, 0, "", kVandrelFormatTiTxt},
  };
}

class ImageLoad : public testing::TestWithParam<Case> {
 protected:
  TempDir temp_{"vandrel-image-load"};
};

TEST_P(ImageLoad, RefusesAsTheJobDoes) {
  const Case &c = GetParam();
  const std::string path = temp_.path() + "/image";
  std::ofstream(path, std::ios::binary) << c.content;
  const LogCapture log;
  Refused seen;
  VandrelSetEventCallback(onEvent, &seen);
  ImageHolder holder;
  // An image that held bytes holds none after a refusal.
  const uint8_t before[] = {1, 2};
  ASSERT_EQ(VandrelImageAdd(holder.image, 0xC000, before, 2), kStatusSuccess);
  const int status = VandrelImageLoad(holder.image, path.c_str(), c.format);
  VandrelSetEventCallback(nullptr, nullptr);
  EXPECT_EQ(status, c.status);
  EXPECT_EQ(VandrelImageFormat(holder.image), c.formatFound);
  EXPECT_EQ(VandrelImageByteCount(holder.image), 0u);
  EXPECT_EQ(VandrelImageRunCount(holder.image), 0u);
  EXPECT_EQ(seen.events, 1);
  EXPECT_EQ(seen.reason, c.reason);
  EXPECT_EQ(seen.line, c.line);
  EXPECT_EQ(seen.path, path);
  if (!c.detail.empty()) {
    EXPECT_EQ(seen.detail, c.detail);
  }
  // The TI-TXT reader logs its own check first, under the transfer's name.
  const char *check = c.reason == kVandrelImageEmpty
                          ? "imageBytes != 0"
                          : "imageStatus == kStatusSuccess";
  EXPECT_TRUE(log.hasCheck("VandrelImageLoad", check))
      << testing::PrintToString(log.trail());
  if (c.reason == kVandrelImageBadRecord || c.reason == kVandrelImageForeign) {
    bool said = false;
    for (const std::string &m : log.messages()) {
      said = said ||
             m.rfind("Image refused: " + path + " is not a usable ", 0) == 0;
    }
    EXPECT_TRUE(said) << testing::PrintToString(log.trail());
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, ImageLoad, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case> &info) {
                           return std::string(info.param.name);
                         });

// The runs of a loaded file and of a caller's own bytes: lowest first,
// neighbours joined, each byte where it was given.
TEST(ImageRuns, AreTheBytesInAddressOrder) {
  const TempDir temp("vandrel-image-runs");
  const std::string path = temp.path() + "/fw.hex";
  // 3 bytes at 0xC001 written after 2 at 0xFFFE; 2 bytes at 0xC004.
  std::ofstream(path) << ":02FFFE0000C041\n:03C0010001020336\n"
                         ":02C00400040531\n"
                      << kHexEnd;
  ImageHolder file;
  ASSERT_EQ(VandrelImageLoad(file.image, path.c_str(), kVandrelFormatDetect),
            kStatusSuccess);
  ImageHolder own;
  const uint8_t a[] = {1, 2, 3};
  const uint8_t b[] = {4, 5};
  const uint8_t v[] = {0x00, 0xC0};
  ASSERT_EQ(VandrelImageAdd(own.image, 0xFFFE, v, 2), kStatusSuccess);
  ASSERT_EQ(VandrelImageAdd(own.image, 0xC004, b, 2), kStatusSuccess);
  ASSERT_EQ(VandrelImageAdd(own.image, 0xC001, a, 3), kStatusSuccess);
  // Refused, and the image kept: a byte given again, bytes past 0xFFFF.
  EXPECT_EQ(VandrelImageAdd(own.image, 0xC003, b, 2), kStatusUnexpected);
  EXPECT_EQ(VandrelImageAdd(own.image, 0xFFFF, b, 2), kStatusUnexpected);
  EXPECT_EQ(VandrelImageAdd(own.image, 0xC100, nullptr, 2), kStatusUnexpected);
  EXPECT_EQ(VandrelImageFormat(own.image), kVandrelFormatDetect);
  for (VandrelImage *image : {file.image, own.image}) {
    ASSERT_EQ(VandrelImageRunCount(image), 2u);
    EXPECT_EQ(VandrelImageByteCount(image), 7u);
    uint32_t address = 0;
    uint32_t length = 0;
    const uint8_t *bytes = nullptr;
    ASSERT_EQ(VandrelImageRun(image, 0, &address, &length, &bytes),
              kStatusSuccess);
    EXPECT_EQ(address, 0xC001u);
    ASSERT_EQ(length, 5u);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 5),
              (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    ASSERT_EQ(VandrelImageRun(image, 1, &address, &length, nullptr),
              kStatusSuccess);
    EXPECT_EQ(address, 0xFFFEu);
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(VandrelImageRun(image, 2, &address, &length, &bytes),
              kStatusUnexpected);
  }
}

}  // namespace
