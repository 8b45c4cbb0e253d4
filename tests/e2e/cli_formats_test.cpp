// SPDX-License-Identifier: MIT
// vandrel with images in Intel HEX, S-record and ELF against the simulated
// MCU: every peer image converted by srec_cat (and to ELF by our fixture
// writer) flashes bit-exact, a malformed file reaches no loader command,
// and `vandrel read -o` writes each format so that srec_cat reads the
// simulator's flash back from it.
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/cli_process.h"
#include "support/elf_fixture.h"
#include "support/factory_calibration.h"
#include "support/paths.h"
#include "support/peer_parts.h"
#include "support/scoped_env.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"
#include "support/ti_txt_images.h"

namespace {

namespace fs = std::filesystem;
using namespace vandrel::test;

constexpr int kExitUnexpected = 13;  // library status 3
constexpr int kExitNoImage = 19;     // library status 9

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

// The private copies the client leaves under `dir`: none, when it ended.
std::vector<std::string> renderedCopies(const std::string &dir) {
  std::vector<std::string> left;
  for (const auto &entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("vandrel-image-", 0) == 0) left.push_back(name);
  }
  return left;
}

// The runs of bytes the reference defines, as ELF segments: the smallest
// run that is not the vector table is stored like initialised data (its
// program address in RAM, memory beyond its file bytes), so that only the
// physical address and the file size place it right.
ElfFixture elfOf(const ReferenceImage &reference) {
  ElfFixture fixture;
  for (uint32_t a = 0; a < 0x10000;) {
    if (!reference.defined[a]) {
      ++a;
      continue;
    }
    uint32_t end = a;
    while (end < 0x10000 && reference.defined[end]) ++end;
    fixture.segments.push_back(
        loadSegment(a, std::vector<uint8_t>(reference.bytes.begin() + a,
                                            reference.bytes.begin() + end)));
    a = end;
  }
  ElfSegment *data = nullptr;
  for (ElfSegment &segment : fixture.segments) {
    const bool vectors =
        segment.physicalAddress + segment.bytes.size() == 0x10000;
    if (!vectors &&
        (data == nullptr || segment.bytes.size() < data->bytes.size())) {
      data = &segment;
    }
  }
  if (data != nullptr) {
    data->virtualAddress = 0x0200;
    data->memorySize = static_cast<uint32_t>(data->bytes.size()) + 0x40;
  }
  return fixture;
}

enum class Format { kIntelHex, kSrecord, kElf };

struct PeerCase {
  std::string file;
  Format format;
};

void PrintTo(const PeerCase &c, std::ostream *os) { *os << c.file; }

std::string caseName(const testing::TestParamInfo<PeerCase> &info) {
  std::string name;
  for (char c : info.param.file) {
    if (std::isalnum(static_cast<unsigned char>(c))) name += c;
  }
  const char *suffix[] = {"_IntelHex", "_Srecord", "_Elf"};
  return name + suffix[static_cast<int>(info.param.format)];
}

std::vector<PeerCase> peerCases() {
  std::vector<PeerCase> cases;
  for (const char *file :
       {"BSL430.NET-Gb-S.txt", "MSP430-BSL-example-TI-TXT.txt",
        "MSP430-BSL-example-pwd.txt", "NP25-np25.txt", "NP34-PASS-01.txt",
        "NP34-np34-01.txt", "NP34-np34-01np.txt", "msptool-blinky.txt",
        "python-msp430-tools-BL_150S_14x.txt"}) {
    for (Format format : {Format::kIntelHex, Format::kSrecord, Format::kElf}) {
      cases.push_back({file, format});
    }
  }
  return cases;
}

class PeerImageInFormat : public testing::TestWithParam<PeerCase> {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }
  TempDir temp_{"vandrel-formats"};
  const std::string &dir_ = temp_.path();
};

TEST_P(PeerImageInFormat, FlashesBitExactAndVerifies) {
  const PeerCase &c = GetParam();
  const std::string peer = std::string(kPeerImagesDir) + "/" + c.file;
  if (!fs::exists(peer)) GTEST_SKIP() << peer << " is absent";
  std::string error;
  const auto reference = readWithSrecCat(peer, dir_, error);
  ASSERT_TRUE(reference) << error;

  std::string image;
  if (c.format == Format::kElf) {
    image = dir_ + "/fw.elf";
    std::ofstream(image, std::ios::binary) << elfFile(elfOf(*reference));
    // objcopy reads our file as we do.
    const ProgramRun objcopy =
        runProgram({"objcopy", "-I", "elf32-little", "-O", "ihex", image,
                    dir_ + "/oc.hex"});
    ASSERT_EQ(objcopy.exitCode, 0) << objcopy.output;
    const auto copied =
        readWithSrecCat(dir_ + "/oc.hex", dir_, error, "-intel");
    ASSERT_TRUE(copied) << error;
    EXPECT_TRUE(copied->defined == reference->defined);
    EXPECT_TRUE(copied->bytes == reference->bytes);
  } else {
    const bool hex = c.format == Format::kIntelHex;
    image = dir_ + (hex ? "/fw.hex" : "/fw.srec");
    const ProgramRun converted =
        runProgram({"srec_cat", peer, "-ti-txt", "-o", image,
                    hex ? "-intel" : "-motorola"});
    ASSERT_EQ(converted.exitCode, 0) << converted.output;
  }

  const ScopedEnv tmp("TMPDIR", dir_);
  // Each image on the part it was made for. One peer image brings its own
  // segment A: flashed with the user's leave, on a chip whose application
  // does not set its clock from it.
  const vandrel::parts::Part &part = peerImagePart(c.file);
  const bool writesSegmentA = c.file == std::string("NP34-np34-01np.txt");
  std::vector<std::string> simArgs = {"--part", part.name};
  if (writesSegmentA) simArgs.emplace_back("--app-ignores-calibration");
  SimProcess sim(simArgs);
  std::vector<std::string> args = {"--image", image, "--device",
                                   sim.devicePath()};
  if (writesSegmentA) args.emplace_back("--write-segment-a");
  CliProcess cli(args, sim.registryDir());
  const std::optional<int> exitCode = cli.finish(std::chrono::seconds(120));
  const std::vector<uint8_t> flash = sim.stop();
  ASSERT_TRUE(exitCode) << cli.output();
  // The loader image for RAM is no flash image: refused before any line
  // moves, the flash left as it was.
  const bool forRam = c.file.find("BL_150S") != std::string::npos;
  if (forRam) {
    EXPECT_EQ(*exitCode, kExitUnexpected) << cli.output();
    EXPECT_NE(cli.finalLine().find("0x0220-"), std::string::npos)
        << cli.output();
  } else {
    EXPECT_EQ(*exitCode, 0) << cli.output();
    EXPECT_EQ(cli.finalLine().rfind(
                  "vandrel: the MCU was flashed with " + image + " (", 0),
              0u)
        << cli.output();
    EXPECT_NE(cli.finalLine().find("verified by read-back"), std::string::npos)
        << cli.output();
  }
  EXPECT_TRUE(renderedCopies(dir_).empty());

  ASSERT_EQ(flash.size(), 0x10000u);
  for (uint32_t a = 0; a < 0x10000; ++a) {
    if (!vandrel::parts::isFlash(part, a)) continue;
    const uint8_t want = reference->defined[a] && !forRam ? reference->bytes[a]
                         : writesSegmentA                 ? uint8_t{0xFF}
                                                          : unwrittenByte(a);
    ASSERT_EQ(flash[a], want) << "at 0x" << std::hex << a;
  }
}

INSTANTIATE_TEST_SUITE_P(Peers, PeerImageInFormat,
                         testing::ValuesIn(peerCases()), caseName);

struct MalformedCase {
  std::string name;
  std::string file;
  int exitCode;
  std::string reason;  // the final line holds it
};

void PrintTo(const MalformedCase &c, std::ostream *os) { *os << c.name; }

std::vector<MalformedCase> malformedCases() {
  const std::string hexEnd = ":00000001FF\n";
  ElfFixture x86;
  x86.segments.push_back(loadSegment(0xC000, patternBytes(64, 1)));
  x86.machine = EM_386;
  ElfFixture sixtyFour = x86;
  sixtyFour.elfClass = ELFCLASS64;
  sixtyFour.machine = EM_X86_64;
  return {
      {"BadChecksum", ":02C0000001023A\n" + hexEnd, kExitNoImage,
       "line 1: the checksum is 0x3A, the record's bytes need 0x3B"},
      {"TruncatedRecord", ":02C0000001023B\n:10C010000102\n" + hexEnd,
       kExitNoImage,
       "line 2: the record is truncated (1 data bytes, its length byte says "
       "16)"},
      {"OverlappingRecords", "S105C000010237\nS104C001AA90\nS9030000FC\n",
       kExitUnexpected,
       "line 2: gives 0xC001 again, which line 1 gave already"},
      {"PastTheTop", ":04FFFE0001020304F5\n" + hexEnd, kExitUnexpected,
       "line 1: bytes at 0xFFFE-0x10001, outside the MCU's 0x0000-0xFFFF"},
      {"SixtyFourBitElf", elfFile(sixtyFour), kExitNoImage,
       "a 64-bit ELF file for x86-64 (machine 62)"},
      {"X86Elf", elfFile(x86), kExitNoImage,
       "an ELF file for Intel 80386 (machine 3), not for the MSP430"},
      {"NoByteToWrite", hexEnd, kExitNoImage, "holds no byte to write"},
  };
}

class MalformedImage : public testing::TestWithParam<MalformedCase> {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }
  TempDir temp_{"vandrel-malformed"};
  const std::string &dir_ = temp_.path();
};

TEST_P(MalformedImage, IsRefusedBeforeThePortOpens) {
  const MalformedCase &c = GetParam();
  const std::string image = dir_ + "/fw.img";
  std::ofstream(image, std::ios::binary) << c.file;
  const ScopedEnv tmp("TMPDIR", dir_);
  SimProcess sim;
  CliProcess cli({"--image", image, "--device", sim.devicePath(), "--lines",
                  "socket", "--socket", sim.devicePath() + ".lines"},
                 sim.registryDir());
  const std::optional<int> exitCode = cli.finish(std::chrono::seconds(60));
  const std::string trace = sim.trace();
  sim.stop();
  ASSERT_TRUE(exitCode) << cli.output();
  EXPECT_EQ(*exitCode, c.exitCode) << cli.output();
  EXPECT_NE(cli.finalLine().find(image), std::string::npos) << cli.output();
  EXPECT_NE(cli.finalLine().find(c.reason), std::string::npos) << cli.output();
  EXPECT_NE(cli.finalLine().find("the MCU's flash was not touched"),
            std::string::npos)
      << cli.output();
  // The library was never called, so no registry was made either.
  EXPECT_EQ(cli.output().find("libVandrel v"), std::string::npos)
      << cli.output();
  for (const char *event : {" line ", " rx ", "loader started"}) {
    EXPECT_EQ(trace.find(event), std::string::npos) << event << "\n" << trace;
  }
  EXPECT_TRUE(renderedCopies(dir_).empty());
  for (const auto &entry : fs::directory_iterator(dir_)) {
    EXPECT_EQ(entry.path().filename().string().rfind("vandrel-registry-", 0),
              std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, MalformedImage,
                         testing::ValuesIn(malformedCases()),
                         [](const testing::TestParamInfo<MalformedCase> &info) {
                           return info.param.name;
                         });

class CliFormats : public testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }
  TempDir temp_{"vandrel-cli-formats"};
  const std::string &dir_ = temp_.path();
};

// The flash as a firmware leaves it: code in main memory, calibration data
// in information memory, the vector table; written to a file the simulator
// starts from.
std::vector<uint8_t> firmwareFlash(const std::string &path) {
  std::vector<uint8_t> flash(0x10000, 0xFF);
  const std::vector<uint8_t> info = patternBytes(0x100, 31);
  const std::vector<uint8_t> code = patternBytes(0x3000, 32);
  std::copy(info.begin(), info.end(), flash.begin() + 0x1000);
  std::copy(code.begin(), code.end(), flash.begin() + 0xC000);
  const std::vector<uint8_t> vectors = patternBytes(32, 33);
  std::copy(vectors.begin(), vectors.end(), flash.begin() + 0xFFE0);
  // What the simulator reads where its part has no memory.
  for (uint32_t a = 0x1000; a < 0x10000; ++a) {
    if (!vandrel::parts::isFlash(vandrel::parts::defaultPart(), a)) {
      flash[a] = 0x00;
    }
  }
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char *>(flash.data()), flash.size());
  return flash;
}

TEST_F(CliFormats, ReadWritesEachFormatThatSrecCatReadsBack) {
  const std::vector<uint8_t> flash = firmwareFlash(dir_ + "/flash.bin");
  // The password as the toolchain gave the image: an ELF of its vectors.
  ElfFixture vectors;
  vectors.segments.push_back(loadSegment(
      0xFFE0, std::vector<uint8_t>(flash.begin() + 0xFFE0, flash.end())));
  const std::string password = dir_ + "/fw.elf";
  std::ofstream(password, std::ios::binary) << elfFile(vectors);

  const struct {
    std::string output;
    std::vector<std::string> extra;
    std::vector<std::string> srecCat;  // how srec_cat reads it
  } cases[] = {
      {"out.txt", {}, {"-ti-txt"}},
      {"out.hex", {}, {"-intel"}},
      {"out.ihex", {}, {"-intel"}},
      {"out.srec", {}, {"-motorola"}},
      {"out.s28", {}, {"-motorola"}},
      {"out.s37", {}, {"-motorola"}},
      {"out.mot", {}, {"-motorola"}},
      {"out.bin", {}, {"-binary", "-offset", "0x1000"}},
      // --format over the name.
      {"out.dat", {"--format", "ihex"}, {"-intel"}},
      {"out.hex", {"--format=srec"}, {"-motorola"}},
  };
  SimProcess sim({"--load", dir_ + "/flash.bin"});
  for (const auto &c : cases) {
    SCOPED_TRACE(c.output + (c.extra.empty() ? "" : " " + c.extra[0]));
    const std::string output = dir_ + "/" + c.output;
    std::vector<std::string> args = {
        "read", "--password", password,   "--yes",
        "-o",   output,       "--device", sim.devicePath()};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    CliProcess cli(args, sim.registryDir());
    const std::optional<int> exitCode = cli.finish(std::chrono::seconds(60));
    ASSERT_EQ(exitCode, 0) << cli.output();

    std::vector<std::string> argv = {"srec_cat", output};
    argv.insert(argv.end(), c.srecCat.begin(), c.srecCat.end());
    for (const char *arg :
         {"-fill", "0xA5", "0x0000", "0x10000", "-o", "-", "-binary"}) {
      argv.push_back(arg);
    }
    const std::string read = dir_ + "/read.bin";
    argv[argv.size() - 2] = read;
    const ProgramRun converted = runProgram(argv);
    ASSERT_EQ(converted.exitCode, 0) << converted.output;
    const std::string bytes = slurp(read);
    ASSERT_EQ(bytes.size(), 0x10000u);
    const bool raw = c.srecCat.front() == "-binary";
    for (uint32_t a = 0; a < 0x10000; ++a) {
      // Below 0x1000 nothing was read: the fill stays. Segment A, the
      // chip's own calibration, is left out by default: a hole, which raw
      // bytes hold as 0xFF.
      const bool segmentA = a >= 0x10C0 && a < 0x1100;
      const uint8_t want = a < 0x1000 ? 0xA5
                           : segmentA ? (raw ? 0xFF : 0xA5)
                                      : flash[a];
      ASSERT_EQ(static_cast<uint8_t>(bytes[a]), want) << std::hex << a;
    }
    fs::remove(output);
  }
  // The reads left the flash as it was: the password was right.
  const std::vector<uint8_t> after = sim.stop();
  ASSERT_EQ(after.size(), flash.size());
  EXPECT_TRUE(
      std::equal(after.begin() + 0x1000, after.end(), flash.begin() + 0x1000));
}

// info unlocks with an Intel HEX password whose format --format names, and
// a password file that fails its checksum is refused before the loader is
// entered: no line moves, no password goes out.
TEST_F(CliFormats, InfoTakesAPasswordInAnotherFormat) {
  const std::vector<uint8_t> flash = firmwareFlash(dir_ + "/flash.bin");
  std::string hex = ":020000040000FA\n";
  for (uint32_t at = 0xFFE0; at < 0x10000; at += 16) {
    unsigned sum = 16 + (at >> 8) + (at & 0xFF);
    char record[64];
    std::snprintf(record, sizeof record, ":10%04X00", at);
    hex += record;
    for (uint32_t i = 0; i < 16; ++i) {
      std::snprintf(record, sizeof record, "%02X", flash[at + i]);
      hex += record;
      sum += flash[at + i];
    }
    std::snprintf(record, sizeof record, "%02X\n",
                  (0x100 - sum % 0x100) & 0xFF);
    hex += record;
  }
  hex += ":00000001FF\n";
  const std::string good = dir_ + "/vectors.dat";
  std::ofstream(good, std::ios::binary) << hex;
  std::string bad = hex;
  // The first data record's checksum, its last digit changed.
  char &digit = bad[bad.find('\n', 20) - 1];
  digit = digit == '0' ? '1' : '0';
  const std::string broken = dir_ + "/broken.hex";
  std::ofstream(broken, std::ios::binary) << bad;

  SimProcess sim({"--load", dir_ + "/flash.bin"});
  CliProcess refused(
      {"info", "--yes", "--password", broken, "--device", sim.devicePath()},
      sim.registryDir());
  EXPECT_EQ(refused.finish(std::chrono::seconds(30)), kExitNoImage)
      << refused.output();
  EXPECT_NE(refused.output().find("--password: " + broken +
                                  " is not a usable Intel HEX image: line 2: "
                                  "the checksum is"),
            std::string::npos)
      << refused.output();
  EXPECT_EQ(sim.trace().find(" line "), std::string::npos) << sim.trace();

  CliProcess info({"info", "--yes", "--password", good, "--format", "ihex",
                   "--device", sim.devicePath()},
                  sim.registryDir());
  EXPECT_EQ(info.finish(std::chrono::seconds(30)), 0) << info.output();
  EXPECT_NE(info.output().find("chip id F237"), std::string::npos)
      << info.output();
}

// --if-changed compares the MCU with the bytes read from an ELF file, not
// with a file of another format.
TEST_F(CliFormats, IfChangedComparesAConvertedImage) {
  const std::vector<uint8_t> flash = firmwareFlash(dir_ + "/flash.bin");
  ElfFixture program;
  for (const auto &[first, end] :
       {std::pair{0x1000, 0x10C0}, std::pair{0xC000, 0xF000},
        std::pair{0xFFE0, 0x10000}}) {
    program.segments.push_back(loadSegment(
        first,
        std::vector<uint8_t>(flash.begin() + first, flash.begin() + end)));
  }
  const std::string image = dir_ + "/fw.elf";
  std::ofstream(image, std::ios::binary) << elfFile(program);
  SimProcess sim({"--load", dir_ + "/flash.bin"});
  // No job here wrote the chip: the user names what it holds.
  CliProcess cli({"--image", image, "--if-changed", "--password", image,
                  "--device", sim.devicePath()},
                 sim.registryDir());
  EXPECT_EQ(cli.finish(std::chrono::seconds(60)), 0) << cli.output();
  EXPECT_EQ(
      cli.finalLine().rfind("vandrel: the MCU already holds " + image + " (" +
                                std::to_string(0xC0 + 0x3020) + " bytes)",
                            0),
      0u)
      << cli.output();
  EXPECT_EQ(sim.trace().find("rx frame 80 18"), std::string::npos)
      << "a mass erase went out";
}

// Sixteen runs in Intel HEX, as a linker scatters them (eleven far apart,
// vector table entries with unused ones between them, odd lengths at odd
// addresses): the library takes the bytes as they are, with no limit of ten
// sections and no copy of them in a file of its own.
TEST_F(CliFormats, AnImageOfMoreThanTenRunsFlashes) {
  std::vector<ImageSection> runs = {
      {0xC000, patternBytes(300, 51)}, {0xC201, patternBytes(5, 52)},
      {0xD000, patternBytes(64, 53)},  {0xD101, {0x5A}},
      {0xE000, patternBytes(17, 54)},  {0xF000, patternBytes(250, 55)},
      {0x1040, patternBytes(8, 56)},   {0xC400, patternBytes(40, 58)},
      {0xC800, patternBytes(40, 59)},  {0xCC00, patternBytes(40, 60)},
      {0xDC00, patternBytes(40, 61)}};
  for (uint32_t vector = 0xFFE0; vector < 0xFFF8; vector += 6) {
    runs.push_back({vector, patternBytes(2, 57)});
  }
  runs.push_back({0xFFFE, {0x00, 0xC0}});
  ASSERT_GT(runs.size(), 10u);
  ASSERT_TRUE(writeTiTxt(dir_ + "/fw.txt", runs));
  const std::string image = dir_ + "/fw.hex";
  const ProgramRun converted = runProgram(
      {"srec_cat", dir_ + "/fw.txt", "-ti-txt", "-o", image, "-intel"});
  ASSERT_EQ(converted.exitCode, 0) << converted.output;

  const ScopedEnv tmp("TMPDIR", dir_);
  SimProcess sim;
  CliProcess cli({"--image", image, "--device", sim.devicePath()},
                 sim.registryDir());
  const std::optional<int> exitCode = cli.finish(std::chrono::seconds(60));
  const std::vector<uint8_t> flash = sim.stop();
  ASSERT_TRUE(exitCode) << cli.output();
  EXPECT_EQ(*exitCode, 0) << cli.output();
  EXPECT_EQ(
      cli.finalLine().rfind(
          "vandrel: the MCU was flashed with " + image + " (818 bytes)", 0),
      0u)
      << cli.output();
  EXPECT_TRUE(renderedCopies(dir_).empty());
  ASSERT_EQ(flash.size(), 0x10000u);
  // What the image does not write holds what the chip held: erased flash,
  // and its own factory calibration in segment A.
  std::vector<int> want(0x10000);
  for (uint32_t a = 0; a < 0x10000; ++a) want[a] = unwrittenByte(a);
  for (const ImageSection &run : runs) {
    for (size_t i = 0; i < run.bytes.size(); ++i) {
      want[run.address + i] = run.bytes[i];
    }
  }
  for (uint32_t a = 0x1000; a < 0x10000; ++a) {
    if (!vandrel::parts::isFlash(vandrel::parts::defaultPart(), a)) continue;
    ASSERT_EQ(flash[a], want[a]) << "at 0x" << std::hex << a;
  }
}

}  // namespace
