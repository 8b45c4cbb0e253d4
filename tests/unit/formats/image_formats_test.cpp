// SPDX-License-Identifier: MIT
// The library's readers of Intel HEX, S-record and ELF and the client's
// writers: what the readers take from well-formed files, which faults they
// refuse and how they name the place, and that what the writers write reads
// back the same, here and with srec_cat and objcopy, readers that no one
// here wrote.
#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Vandrel.h"
#include "core/image_format.h"
#include "core/memory_image.h"
#include "image/formats/elf_reader.h"
#include "image/formats/intel_hex.h"
#include "image/formats/srecord.h"
#include "image/image_loader.h"
#include "support/child_process.h"
#include "support/elf_fixture.h"
#include "support/temp_dir.h"
#include "support/ti_txt_images.h"

namespace {

using namespace vandrel::cli;
using namespace vandrel::image::formats;
using vandrel::image::ImageBytes;
using vandrel::test::elfFile;
using vandrel::test::ElfFixture;
using vandrel::test::loadSegment;
using vandrel::test::patternBytes;

using ByteMap = std::map<uint32_t, uint8_t>;

ByteMap bytesOf(const ImageBytes &image) {
  ByteMap bytes;
  for (uint32_t a = 0; a < kAddressSpace; ++a) {
    if (image.given(a)) bytes[a] = image.at(a);
  }
  return bytes;
}

DecodedImage decodeImage(ImageFormat format, std::string_view text) {
  return format == ImageFormat::kIntelHex ? decodeIntelHex(text)
                                          : decodeSrecord(text);
}

ByteMap bytesOf(const MemoryImage &image) {
  ByteMap bytes;
  for (uint32_t a = 0; a < kAddressSpace; ++a) {
    if (image.known.test(a)) bytes[a] = image.bytes[a];
  }
  return bytes;
}

MemoryImage imageOf(
    const std::vector<std::pair<uint32_t, std::vector<uint8_t>>> &runs) {
  MemoryImage image;
  for (const auto &[address, bytes] : runs) {
    for (size_t i = 0; i < bytes.size(); ++i) {
      image.set(static_cast<uint32_t>(address + i), bytes[i]);
    }
  }
  return image;
}

// Runs of odd and even lengths at odd and even addresses, one that ends at
// 0xFFFF, one of a single byte, and runs longer than a record.
MemoryImage sampleImage() {
  return imageOf({{0x1000, patternBytes(64, 1)},
                  {0x1101, patternBytes(3, 2)},
                  {0xC000, patternBytes(1000, 3)},
                  {0xD001, {0x5A}},
                  {0xFFE0, patternBytes(32, 4)}});
}

TEST(ImageFormats, FoundFromTheFileContent) {
  const struct {
    std::string content;
    int format;
  } cases[] = {
      {std::string("\x7f"
                   "ELF\x01\x01\x01",
                   7),
       kVandrelFormatElf},
      {":00000001FF\n", kVandrelFormatIntelHex},
      {"\r\n\n  :00000001FF\n", kVandrelFormatIntelHex},
      {"S00600004844521B\n", kVandrelFormatSrecord},
      {"@C000\n01 02\nq\n", kVandrelFormatTiTxt},
      {"\n@C000\n", kVandrelFormatTiTxt},
      // No format shows: the strict TI-TXT reader explains.
      {"Some README text\n", kVandrelFormatTiTxt},
      {"q\n", kVandrelFormatTiTxt},
      {"", kVandrelFormatTiTxt},
      {"ELF", kVandrelFormatTiTxt},
      {"S\n", kVandrelFormatTiTxt},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(vandrel::image::detectFormat(c.content), c.format) << c.content;
  }
}

TEST(ImageFormats, OutputFormatFromTheName) {
  const struct {
    const char *name;
    ImageFormat format;
  } cases[] = {
      {"flash.hex", ImageFormat::kIntelHex},
      {"FLASH.IHEX", ImageFormat::kIntelHex},
      {"a.srec", ImageFormat::kSrecord},
      {"a.s19", ImageFormat::kSrecord},
      {"a.S28", ImageFormat::kSrecord},
      {"a.s37", ImageFormat::kSrecord},
      {"a.mot", ImageFormat::kSrecord},
      {"a.bin", ImageFormat::kRaw},
      {"a.txt", ImageFormat::kTiTxt},
      {"hex", ImageFormat::kTiTxt},
      {"a.elf", ImageFormat::kTiTxt},
      {"dir.hex/out", ImageFormat::kTiTxt},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(formatForOutputName(c.name), c.format) << c.name;
  }
}

TEST(IntelHex, ReadsDataAtSegmentAndLinearAddresses) {
  // Lower-case digits, CR LF, blanks at line ends and blank lines; a
  // segment base of 0x0C00 (times 16: 0xC000); a linear base of 0; the
  // start addresses noted and left.
  const std::string file =
      ":020000020C00F0\r\n"
      ":0400100001020304e2  \r\n"
      "\r\n"
      ":020000040000fa\n"
      ":02fffe0000c041\n"
      ":0400000300000000f9\n"
      ":04000005000000c037\n"
      ":00000001FF\n";
  const DecodedImage decoded = decodeIntelHex(file);
  ASSERT_TRUE(decoded.ok()) << decoded.error;
  EXPECT_EQ(bytesOf(decoded.image), (ByteMap{{0xC010, 1},
                                             {0xC011, 2},
                                             {0xC012, 3},
                                             {0xC013, 4},
                                             {0xFFFE, 0x00},
                                             {0xFFFF, 0xC0}}));
  ASSERT_EQ(decoded.notes.size(), 2u);
  EXPECT_EQ(decoded.notes[0],
            "line 6: start address record (type 0x03) ignored: the MCU "
            "starts from its reset vector");
  EXPECT_EQ(decoded.notes[1].substr(0, 40),
            "line 7: start address record (type 0x05)");
}

struct Refusal {
  std::string name;
  std::string file;
  DecodeFault fault;
  std::string error;
};

void PrintTo(const Refusal &c, std::ostream *os) { *os << c.name; }

class IntelHexRefuses : public testing::TestWithParam<Refusal> {};

TEST_P(IntelHexRefuses, NamingTheLine) {
  const DecodedImage decoded = decodeIntelHex(GetParam().file);
  EXPECT_EQ(decoded.fault, GetParam().fault);
  EXPECT_EQ(decoded.error, GetParam().error);
  EXPECT_TRUE((decoded.image.count() == 0));
}

const std::string kEnd = ":00000001FF\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, IntelHexRefuses,
    testing::Values(
        Refusal{"BadChecksum", ":02C0000001023A\n" + kEnd,
                DecodeFault::kMalformed,
                "line 1: the checksum is 0x3A, the record's bytes need 0x3B"},
        Refusal{"TruncatedRecord", ":04C00000010203\n" + kEnd,
                DecodeFault::kMalformed,
                "line 1: the record is truncated (2 data bytes, its length "
                "byte says 4)"},
        Refusal{"RecordTooLong", ":01C000000102033B\n" + kEnd,
                DecodeFault::kMalformed,
                "line 1: the record is too long (3 data bytes, its length "
                "byte says 1)"},
        Refusal{"OddDigits", ":02C00000010203B\n" + kEnd,
                DecodeFault::kMalformed,
                "line 1: the record is truncated (15 digits, a record has at "
                "least 10)"},
        Refusal{"NotHex", ":02C0000001G23B\n" + kEnd, DecodeFault::kMalformed,
                "line 1: column 12 holds no hexadecimal digit"},
        Refusal{"NoColon", "02C000000102\n" + kEnd, DecodeFault::kMalformed,
                "line 1: a record starts with ':', not \"02C000000102\""},
        Refusal{"NoEndRecord", ":02C0000001023B\n", DecodeFault::kMalformed,
                "the file ends without an end-of-file record (type 0x01): it "
                "may be truncated"},
        Refusal{"AfterTheEnd", kEnd + ":02C0000001023B\n",
                DecodeFault::kMalformed,
                "line 2: more follows the end-of-file record of line 1"},
        Refusal{"UnknownType", ":00000006FA\n" + kEnd, DecodeFault::kMalformed,
                "line 1: unknown record type 0x06"},
        Refusal{"ShortSegmentRecord", ":010000020CF1\n" + kEnd,
                DecodeFault::kMalformed,
                "line 1: an extended segment address record (type 0x02) holds "
                "1 bytes, not 2"},
        Refusal{"Overlap", ":04C000000102030432\n:02C00200AABBD7\n" + kEnd,
                DecodeFault::kOverlap,
                "line 2: gives 0xC002 again, which line 1 gave already"},
        Refusal{"PastTheTop", ":04FFFE0001020304F5\n" + kEnd,
                DecodeFault::kOutside,
                "line 1: bytes at 0xFFFE-0x10001, outside the MCU's "
                "0x0000-0xFFFF"},
        Refusal{"LinearBaseAboveTheSpace",
                ":020000040001F9\n:0100000001FE\n" + kEnd,
                DecodeFault::kOutside,
                "line 2: bytes at 0x10000-0x10000, outside the MCU's "
                "0x0000-0xFFFF"}),
    [](const testing::TestParamInfo<Refusal> &info) {
      return info.param.name;
    });

class SrecordRefuses : public testing::TestWithParam<Refusal> {};

TEST_P(SrecordRefuses, NamingTheLine) {
  const DecodedImage decoded = decodeSrecord(GetParam().file);
  EXPECT_EQ(decoded.fault, GetParam().fault);
  EXPECT_EQ(decoded.error, GetParam().error);
  EXPECT_TRUE((decoded.image.count() == 0));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SrecordRefuses,
    testing::Values(
        Refusal{"BadChecksum", "S105C000010238\nS9030000FC\n",
                DecodeFault::kMalformed,
                "line 1: the checksum is 0x38, the record's bytes need 0x37"},
        Refusal{"TruncatedRecord", "S107C0000102\nS9030000FC\n",
                DecodeFault::kMalformed,
                "line 1: the record is truncated (4 bytes after the count, "
                "which says 7)"},
        Refusal{"ShorterThanItsAddress", "S2031234\nS9030000FC\n",
                DecodeFault::kMalformed,
                "line 1: the S2 record is truncated (6 digits)"},
        Refusal{"ReservedS4", "S4030000FC\n", DecodeFault::kMalformed,
                "line 1: S4 is a reserved record type"},
        Refusal{"NotARecord", "C000 01 02\n", DecodeFault::kMalformed,
                "line 1: a record starts with S and a digit, not \"C000 01 "
                "02\""},
        Refusal{"CountDisagrees", "S105C000010237\nS5030002FA\n",
                DecodeFault::kMalformed,
                "line 2: the count record says 2 data records, the file has 1 "
                "up to here: records may be lost"},
        // Cut after a data record: no count and no end follow.
        Refusal{"CutShort", "S00600004844521B\nS105C000010237\n",
                DecodeFault::kMalformed,
                "the file ends without an end record (S7, S8 or S9) or a "
                "count record (S5, S6) after its last data: it may be "
                "truncated"},
        Refusal{"AfterTheEnd", "S9030000FC\nS105C000010237\n",
                DecodeFault::kMalformed,
                "line 2: more follows the end record of line 1"},
        Refusal{"Overlap", "S105C000010237\nS104C001AA90\nS9030000FC\n",
                DecodeFault::kOverlap,
                "line 2: gives 0xC001 again, which line 1 gave already"},
        Refusal{"S2AboveTheSpace", "S206010000AA004E\nS804000000FB\n",
                DecodeFault::kOutside,
                "line 1: bytes at 0x10000-0x10001, outside the MCU's "
                "0x0000-0xFFFF"},
        Refusal{"S3FarAbove", "S30700100000AA003E\nS70500000000FA\n",
                DecodeFault::kOutside,
                "line 1: bytes at 0x100000-0x100001, outside the MCU's "
                "0x0000-0xFFFF"}),
    [](const testing::TestParamInfo<Refusal> &info) {
      return info.param.name;
    });

TEST(Srecord, ReadsEveryAddressWidthAndEndsWithACountAlone) {
  // S1, S2 and S3 data; the header and the count; no end record after the
  // count, as srec_cat writes a file without a start address.
  const std::string file =
      "S00600004844521B\n"
      "S105C000010237\n"
      "S2060001000203F3\n"
      "S3070000D00005061D\n"
      "S5030003F9\n";
  DecodedImage decoded = decodeSrecord(file);
  ASSERT_TRUE(decoded.ok()) << decoded.error;
  EXPECT_EQ(bytesOf(decoded.image), (ByteMap{{0xC000, 1},
                                             {0xC001, 2},
                                             {0x0100, 2},
                                             {0x0101, 3},
                                             {0xD000, 5},
                                             {0xD001, 6}}))
      << decoded.error;
}

// The library's writer, through its export, for the bytes of `memory`.
std::string encoded(const MemoryImage &memory, int format,
                    int addressBytes = 0) {
  VandrelImage *image = VandrelImageNew();
  for (const AddressRange &range : memory.ranges()) {
    EXPECT_EQ(VandrelImageAdd(image, range.first, &memory.bytes[range.first],
                              range.end - range.first),
              kStatusSuccess);
  }
  size_t size = 0;
  EXPECT_EQ(VandrelImageEncode(image, format, addressBytes, nullptr, &size),
            kStatusSuccess);
  std::string text(size, '\0');
  // One byte short is refused, and nothing written.
  if (size > 0) {
    size_t shortBy = size - 1;
    EXPECT_EQ(
        VandrelImageEncode(image, format, addressBytes,
                           reinterpret_cast<uint8_t *>(text.data()), &shortBy),
        kStatusBadLength);
    EXPECT_EQ(text, std::string(size, '\0'));
  }
  EXPECT_EQ(VandrelImageEncode(image, format, addressBytes,
                               reinterpret_cast<uint8_t *>(text.data()), &size),
            kStatusSuccess);
  VandrelImageFree(image);
  return text;
}

// What the library writes, it and srec_cat read back byte for byte: every
// run, odd lengths and addresses, the top of the address space.
TEST(ImageWriters, ReadBackByUsAndBySrecCat) {
  const vandrel::test::TempDir temp("vandrel-formats");
  ASSERT_FALSE(temp.path().empty());
  const MemoryImage memory = sampleImage();
  const struct {
    const char *name;
    ImageFormat format;
    int code;
    const char *srecCatFormat;
  } cases[] = {
      {"out.hex", ImageFormat::kIntelHex, kVandrelFormatIntelHex, "-intel"},
      {"out.s19", ImageFormat::kSrecord, kVandrelFormatSrecord, "-motorola"},
      {"out.s28", ImageFormat::kSrecord, kVandrelFormatSrecord, "-motorola"},
      {"out.s37", ImageFormat::kSrecord, kVandrelFormatSrecord, "-motorola"},
      {"out.txt", ImageFormat::kTiTxt, kVandrelFormatTiTxt, "-ti-txt"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text =
        encoded(memory, c.code, srecordAddressBytesFor(c.name));
    if (c.format != ImageFormat::kTiTxt) {
      const DecodedImage decoded = decodeImage(c.format, text);
      ASSERT_TRUE(decoded.ok()) << decoded.error;
      EXPECT_EQ(bytesOf(decoded.image), bytesOf(memory));
    }
    const std::string path = temp.path() + "/" + c.name;
    std::ofstream(path, std::ios::binary) << text;
    std::string error;
    const auto theirs = vandrel::test::readWithSrecCat(path, temp.path(), error,
                                                       c.srecCatFormat);
    ASSERT_TRUE(theirs) << error;
    for (uint32_t a = 0; a < kAddressSpace; ++a) {
      ASSERT_EQ(theirs->defined[a], memory.known.test(a)) << std::hex << a;
      if (memory.known.test(a)) {
        ASSERT_EQ(theirs->bytes[a], memory.bytes[a]) << std::hex << a;
      }
    }
  }
  // The address width follows the name.
  EXPECT_EQ(encoded(memory, kVandrelFormatSrecord, 2).find("\nS2"),
            std::string::npos);
  EXPECT_NE(
      encoded(memory, kVandrelFormatSrecord, srecordAddressBytesFor("a.s28"))
          .find("\nS2"),
      std::string::npos);
  EXPECT_NE(
      encoded(memory, kVandrelFormatSrecord, srecordAddressBytesFor("A.S37"))
          .find("\nS7"),
      std::string::npos);
  // Nothing read still makes a file that ends properly.
  EXPECT_EQ(encoded(MemoryImage{}, kVandrelFormatIntelHex), kEnd);
  EXPECT_TRUE(
      decodeSrecord(encoded(MemoryImage{}, kVandrelFormatSrecord)).ok());
  // ELF is read, not written.
  VandrelImage *image = VandrelImageNew();
  size_t size = 0;
  EXPECT_EQ(VandrelImageEncode(image, kVandrelFormatElf, 0, nullptr, &size),
            kStatusUnexpected);
  VandrelImageFree(image);
}

// The same file as a stripped one: no section headers, so that only the
// program headers say what is loaded.
std::string withoutSectionHeaders(std::string file) {
  Elf32_Ehdr header;
  std::memcpy(&header, file.data(), sizeof header);
  header.e_shoff = 0;
  header.e_shnum = 0;
  header.e_shstrndx = 0;
  std::memcpy(file.data(), &header, sizeof header);
  return file;
}

std::string withoutProgramHeaders(std::string file) {
  Elf32_Ehdr header;
  std::memcpy(&header, file.data(), sizeof header);
  header.e_phnum = 0;
  std::memcpy(file.data(), &header, sizeof header);
  return file;
}

// A program as an MSP430 linker lays it out: code, initialised data stored
// in flash behind the code but living in RAM (with .bss after it), and the
// vector table.
ElfFixture threeSegmentProgram() {
  ElfFixture fixture;
  fixture.segments.push_back(loadSegment(0xC000, patternBytes(301, 21)));
  vandrel::test::ElfSegment data;
  data.physicalAddress = 0xC12E;
  data.virtualAddress = 0x0200;
  data.bytes = patternBytes(17, 22);
  data.memorySize = 17 + 0x40;
  fixture.segments.push_back(data);
  std::vector<uint8_t> vectors = patternBytes(32, 23);
  vectors[30] = 0x00;
  vectors[31] = 0xC0;
  fixture.segments.push_back(loadSegment(0xFFE0, vectors));
  return fixture;
}

TEST(Elf, LoadsFileBytesAtPhysicalAddressesAsObjcopyDoes) {
  const ElfFixture fixture = threeSegmentProgram();
  const std::string file = elfFile(fixture);
  const DecodedImage decoded = decodeElf(file);
  ASSERT_TRUE(decoded.ok()) << decoded.error;
  ByteMap expected;
  for (const auto &segment : fixture.segments) {
    for (size_t i = 0; i < segment.bytes.size(); ++i) {
      expected[static_cast<uint32_t>(segment.physicalAddress + i)] =
          segment.bytes[i];
    }
  }
  // Nothing at the RAM address and nothing of .bss.
  EXPECT_EQ(bytesOf(decoded.image), expected);

  const vandrel::test::TempDir temp("vandrel-elf");
  ASSERT_FALSE(temp.path().empty());
  const std::string elfPath = temp.path() + "/fw.elf";
  const std::string hexPath = temp.path() + "/fw.hex";
  std::ofstream(elfPath, std::ios::binary) << file;
  const vandrel::test::ProgramRun objcopy = vandrel::test::runProgram(
      {"objcopy", "-I", "elf32-little", "-O", "ihex", elfPath, hexPath});
  ASSERT_EQ(objcopy.exitCode, 0) << objcopy.output;
  std::string error;
  const auto theirs =
      vandrel::test::readWithSrecCat(hexPath, temp.path(), error, "-intel");
  ASSERT_TRUE(theirs) << error;
  for (uint32_t a = 0; a < kAddressSpace; ++a) {
    ASSERT_EQ(theirs->defined[a], decoded.image.given(a)) << std::hex << a;
    if (theirs->defined[a]) {
      ASSERT_EQ(theirs->bytes[a], decoded.image.at(a)) << std::hex << a;
    }
  }
}

class ElfRefuses : public testing::TestWithParam<Refusal> {};

TEST_P(ElfRefuses, NamingWhatItIs) {
  const DecodedImage decoded = decodeElf(GetParam().file);
  EXPECT_EQ(decoded.fault, GetParam().fault);
  EXPECT_EQ(decoded.error, GetParam().error);
  EXPECT_TRUE((decoded.image.count() == 0));
}

std::vector<Refusal> elfRefusals() {
  const std::string program = elfFile(threeSegmentProgram());
  ElfFixture x86 = threeSegmentProgram();
  x86.machine = EM_386;
  ElfFixture x86_64 = threeSegmentProgram();
  x86_64.elfClass = ELFCLASS64;
  x86_64.machine = EM_X86_64;
  ElfFixture object = threeSegmentProgram();
  object.type = ET_REL;
  ElfFixture overlapping = threeSegmentProgram();
  overlapping.segments[1].physicalAddress = 0xC100;
  ElfFixture pastTop;
  pastTop.segments.push_back(loadSegment(0xFFF0, patternBytes(32, 1)));
  ElfFixture unknownMachine = threeSegmentProgram();
  unknownMachine.machine = 4242;
  std::string bigEndian = program;
  bigEndian[EI_DATA] = ELFDATA2MSB;
  // The program headers are 32 bytes each, right after the 52-byte header;
  // the first segment's bytes follow them.
  const std::string cutInSegment = program.substr(0, 52 + 3 * 32 + 100);
  return {
      {"X86", elfFile(x86), DecodeFault::kForeign,
       "an ELF file for Intel 80386 (machine 3), not for the MSP430 (machine "
       "105)"},
      {"SixtyFourBit", elfFile(x86_64), DecodeFault::kForeign,
       "a 64-bit ELF file for x86-64 (machine 62); an MSP430 program is a "
       "32-bit ELF file"},
      {"UnknownMachine", elfFile(unknownMachine), DecodeFault::kForeign,
       "an ELF file for machine 4242, not for the MSP430 (machine 105)"},
      {"BigEndian", bigEndian, DecodeFault::kForeign,
       "a big-endian ELF file; an MSP430 program is little-endian"},
      {"ObjectFile", elfFile(object), DecodeFault::kMalformed,
       "an object file, not a linked program: give the linker's output"},
      {"OverlappingSections", elfFile(overlapping), DecodeFault::kOverlap,
       "section 2 (.load1): gives 0xC100 again, which section 1 (.load0) "
       "gave already"},
      {"OverlappingSegments", withoutSectionHeaders(elfFile(overlapping)),
       DecodeFault::kOverlap,
       "program header 1: gives 0xC100 again, which program header 0 gave "
       "already"},
      {"PastTheTop", elfFile(pastTop), DecodeFault::kOutside,
       "section 1 (.load0): bytes at 0xFFF0-0x1000F, outside the MCU's "
       "0x0000-0xFFFF"},
      // The section headers stand at the file's end.
      {"CutInsideASegment", cutInSegment, DecodeFault::kMalformed,
       "the section headers end at byte 776, past the file's 248: the file "
       "may be truncated"},
      {"CutInsideASegmentWithoutSections",
       withoutSectionHeaders(program).substr(0, 52 + 3 * 32 + 100),
       DecodeFault::kMalformed,
       "program header 0: its bytes end at byte 449, past the file's 248: "
       "the file may be truncated"},
      {"CutInsideTheProgramHeaders", program.substr(0, 100),
       DecodeFault::kMalformed,
       "the program headers end at byte 148, past the file's 100"},
      {"NothingToLoad", withoutProgramHeaders(withoutSectionHeaders(program)),
       DecodeFault::kMalformed,
       "no program headers and no section headers: nothing to load"},
      {"CutInsideTheHeader", program.substr(0, 30), DecodeFault::kMalformed,
       "the ELF header is truncated (30 bytes)"},
  };
}

INSTANTIATE_TEST_SUITE_P(Cases, ElfRefuses, testing::ValuesIn(elfRefusals()),
                         [](const testing::TestParamInfo<Refusal> &info) {
                           return info.param.name;
                         });

}  // namespace

namespace {

// A small program as a user's toolchain builds it: code, constants, data
// with a load address in flash and a run address in RAM, .bss, and the
// vector table in a section of its own, placed by a linker script.
constexpr const char *kProgram = R"(
static const unsigned char table[] = {1, 2, 3, 4, 5, 6, 7};
volatile unsigned counter = 0x1234;
unsigned scratch[8];
int main(void) {
  for (;;) counter += table[counter & 7] + scratch[counter & 7];
}
__attribute__((section(".vectors"), used)) const unsigned short vectors[16] =
    {[15] = 0xC000};
)";

constexpr const char *kLinkerScript = R"(
MEMORY {
  RAM (rwx) : ORIGIN = 0x0200, LENGTH = 0x0200
  ROM (rx)  : ORIGIN = 0xC000, LENGTH = 0x3FE0
  VECTORS   : ORIGIN = 0xFFE0, LENGTH = 0x20
}
SECTIONS {
  .text : { *(.text*) } > ROM
  .rodata : { *(.rodata*) } > ROM
  .data : { *(.data*) } > RAM AT > ROM
  .bss : { *(.bss*) *(COMMON) } > RAM
  .vectors : { KEEP(*(.vectors)) } > VECTORS
}
)";

bool runs(const std::vector<std::string> &argv, std::string &output) {
  const vandrel::test::ProgramRun run = vandrel::test::runProgram(argv);
  output = run.output;
  return run.exitCode == 0;
}

// The bytes the library reads from `path` through its export.
ByteMap libraryBytes(const std::string &path, int &status) {
  VandrelImage *image = VandrelImageNew();
  status = VandrelImageLoad(image, path.c_str(), kVandrelFormatDetect);
  ByteMap bytes;
  for (uint32_t i = 0; i < VandrelImageRunCount(image); ++i) {
    uint32_t address = 0;
    uint32_t length = 0;
    const uint8_t *data = nullptr;
    VandrelImageRun(image, i, &address, &length, &data);
    for (uint32_t k = 0; k < length; ++k) bytes[address + k] = data[k];
  }
  VandrelImageFree(image);
  return bytes;
}

}  // namespace

// ld.lld maps the ELF and program headers into a PT_LOAD segment of their
// own at address 0; they are no program bytes, and 0x0000-0x0133 are the
// MCU's registers. What is loaded is what llvm-objcopy puts in a hex file:
// also from the same file stripped of its section headers.
TEST(Elf, ReadsWhatObjcopyTakesFromALinkersOutput) {
  std::string output;
  for (const char *tool : {"clang-14", "ld.lld-14", "llvm-objcopy-14"}) {
    if (!runs({tool, "--version"}, output)) {
      GTEST_SKIP() << tool << " is not installed: no MSP430 program to read";
    }
  }
  const vandrel::test::TempDir temp("vandrel-linked");
  ASSERT_FALSE(temp.path().empty());
  const std::string dir = temp.path();
  std::ofstream(dir + "/fw.c") << kProgram;
  std::ofstream(dir + "/fw.ld") << kLinkerScript;
  ASSERT_TRUE(runs({"clang-14", "--target=msp430", "-O1", "-c", dir + "/fw.c",
                    "-o", dir + "/fw.o"},
                   output))
      << output;
  ASSERT_TRUE(runs({"ld.lld-14", "-e", "main", "-T", dir + "/fw.ld",
                    dir + "/fw.o", "-o", dir + "/fw.elf"},
                   output))
      << output;
  ASSERT_TRUE(
      runs({"llvm-objcopy-14", "-O", "ihex", dir + "/fw.elf", dir + "/fw.hex"},
           output))
      << output;
  ASSERT_TRUE(runs({"llvm-objcopy-14", "--strip-sections", dir + "/fw.elf",
                    dir + "/stripped.elf"},
                   output))
      << output;
  std::string error;
  const auto theirs =
      vandrel::test::readWithSrecCat(dir + "/fw.hex", dir, error, "-intel");
  ASSERT_TRUE(theirs) << error;
  ByteMap expected;
  for (uint32_t a = 0; a < kAddressSpace; ++a) {
    if (theirs->defined[a]) expected[a] = theirs->bytes[a];
  }
  // .data's initial value at its load address behind .rodata, not at 0x0200.
  ASSERT_EQ(expected.count(0x0200), 0u);
  ASSERT_EQ(expected.count(0x0000), 0u);
  for (const char *file : {"/fw.elf", "/stripped.elf"}) {
    SCOPED_TRACE(file);
    int status = -1;
    EXPECT_EQ(libraryBytes(dir + file, status), expected);
    EXPECT_EQ(status, kStatusSuccess);
  }
}
