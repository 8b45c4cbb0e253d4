// SPDX-License-Identifier: MIT
// Complete jobs: a client process flashes an image into the simulated MCU
// through libVandrel, and the simulator's flash must then hold the image as
// an independent reader (srec_cat) reads it.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/e2e_run.h"
#include "support/factory_calibration.h"
#include "support/paths.h"
#include "support/peer_parts.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"
#include "support/ti_txt_images.h"

namespace {

namespace fs = std::filesystem;
using vandrel::test::TempDir;
using namespace vandrel::test;

struct ImageCase {
  std::string name;
  // Generated sections, or empty for a peer image read from peerFile.
  std::vector<ImageSection> sections;
  std::string lineEnd = "\n";
  size_t bytesPerLine = 16;
  std::string peerFile;
  // The part the simulator is set to, and the image checked against; empty:
  // the default (F2370).
  std::string part;
  // Without a programmed reset vector the application never answers the
  // calibration byte, and the job ends with the timeout of that handshake.
  bool applicationAnswers = true;
  // The image brings its own segment A: flashed with the caller's leave,
  // on a chip whose application does not set its clock from it.
  bool writesSegmentA = false;
};

void PrintTo(const ImageCase &c, std::ostream *os) { *os << c.name; }

std::vector<uint8_t> withResetVector(std::vector<uint8_t> bytes) {
  // The vector area's last word, little-endian: 0x8000, programmed.
  bytes[bytes.size() - 2] = 0x00;
  bytes[bytes.size() - 1] = 0x80;
  return bytes;
}

ImageCase generated(std::string name, std::vector<ImageSection> sections,
                    std::string lineEnd = "\n", size_t bytesPerLine = 16) {
  ImageCase c;
  c.name = std::move(name);
  c.sections = std::move(sections);
  c.lineEnd = std::move(lineEnd);
  c.bytesPerLine = bytesPerLine;
  return c;
}

ImageCase peer(std::string file, bool applicationAnswers = true) {
  ImageCase c;
  for (char ch : file) {
    if (std::isalnum(static_cast<unsigned char>(ch))) c.name += ch;
  }
  c.part = peerImagePart(file).name;
  c.peerFile = std::move(file);
  c.applicationAnswers = applicationAnswers;
  c.writesSegmentA = c.peerFile == "NP34-np34-01np.txt";
  return c;
}

std::vector<ImageCase> imageCases() {
  std::vector<ImageCase> cases;
  cases.push_back(generated("OneSection",
                            {{0xFF00, withResetVector(patternBytes(256, 1))}}));
  // Blocks of 250 and 50, lines of 11 bytes (odd lines inside a section),
  // a section of odd length, CR LF line ends, the vectors apart at the top.
  cases.push_back(generated("SeveralSections",
                            {{0x8000, patternBytes(300, 2)},
                             {0xA000, patternBytes(33, 3)},
                             {0xC000, patternBytes(2, 4)},
                             {0xFFE0, withResetVector(patternBytes(32, 5))}},
                            "\r\n", 11));
  // Sections at odd addresses and of odd lengths that meet inside words,
  // listed out of order, with a one-byte section between two others and a
  // hole of one byte: the loader takes only whole words, and flash only
  // clears bits, so each shared word must go out once with both bytes.
  cases.push_back(generated("OddSectionsMeetingInsideWords",
                            {{0xC003, patternBytes(5, 8)},
                             {0xC000, patternBytes(3, 9)},
                             {0xC008, patternBytes(1, 10)},
                             {0xC009, patternBytes(252, 11)},
                             {0xC106, patternBytes(1, 12)},
                             {0xD001, patternBytes(1, 13)},
                             {0xFFE0, withResetVector(patternBytes(32, 14))}},
                            "\n", 7));
  // More than the default part holds: on a part whose main flash starts
  // at 0x2100.
  ImageCase large = generated(
      "FortyEightKiB", {{0x4000, withResetVector(patternBytes(48 * 1024, 6))}});
  large.part = "F2410";
  cases.push_back(large);
  for (const char *file :
       {"BSL430.NET-Gb-S.txt", "MSP430-BSL-example-TI-TXT.txt",
        "MSP430-BSL-example-pwd.txt", "NP25-np25.txt", "NP34-PASS-01.txt",
        "NP34-np34-01.txt", "NP34-np34-01np.txt", "msptool-blinky.txt"}) {
    cases.push_back(peer(file));
  }
  return cases;
}

// The job's own lines in a complete run, "Total bytes" and the per-block
// "-> sendData" lines left out.
std::vector<std::string> completeRunLines(const std::string &image,
                                          const std::string &device,
                                          bool applicationAnswers) {
  std::vector<std::string> lines = {
      "looking for mcu nub...",
      "entry found!\n",
      "checking firmware version of mcu...",
      "not yet implemented - reflash suggested\n",
      "Using Application File: \"" + image + "\"\n",
      "Finding serial port...",
      "using " + device + "\n",
      "Entering BSL mode...",
      "Entered BSL mode successfully!\n",
      "Mass Erasing...",
      "Success!\n",
      "Unlocking...",
      "Success!\n",
      "Changing baud rate TO 38400...",
      "Success!\n",
      "Checking Chip ID...",
      "Success!\n",
      "Checking BSL Version...",
      "Success!\n",
      "Sending Application...\n",
      "Success!\n",
      "Leaving BSL mode...",
      "Success!\n",
      "Calibrating DCO..."};
  if (applicationAnswers) {
    lines.push_back("got a calibration byte\n");
    lines.push_back("Success!\n");
  }
  lines.push_back("Port closed.\n");
  return lines;
}

std::string hex(uint32_t value) {
  char text[16];
  snprintf(text, sizeof text, "0x%04X", value);
  return text;
}

class FlashImage : public testing::TestWithParam<ImageCase> {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }
  TempDir temp_{"vandrel-image"};
  const std::string &dir_ = temp_.path();
};

TEST_P(FlashImage, WritesTheImageAndEndsCleanly) {
  const ImageCase &c = GetParam();
  std::string image;
  if (c.peerFile.empty()) {
    image = dir_ + "/image.txt";
    ASSERT_TRUE(writeTiTxt(image, c.sections, c.lineEnd, c.bytesPerLine));
  } else {
    image = std::string(kPeerImagesDir) + "/" + c.peerFile;
    if (!fs::exists(image)) GTEST_SKIP() << image << " is absent";
  }
  std::string error;
  const auto reference = readWithSrecCat(image, dir_, error);
  ASSERT_TRUE(reference) << error;

  const vandrel::parts::Part &part = c.part.empty()
                                         ? vandrel::parts::defaultPart()
                                         : *vandrel::parts::findPart(c.part);
  std::vector<std::string> simArgs = {"--part", part.name};
  if (c.writesSegmentA) simArgs.emplace_back("--app-ignores-calibration");
  SimProcess sim(simArgs);
  std::vector<std::string> args = {"--image", image, "--device",
                                   sim.devicePath()};
  if (c.writesSegmentA) args.emplace_back("--write-segment-a");
  const ClientRecord run = runE2eClient(args, sim.registryDir());
  const std::vector<uint8_t> flash = sim.stop();
  ASSERT_TRUE(run.finished) << run.dump();
  ASSERT_EQ(run.exitCode, 0) << run.dump();

  // Status, and the trail of a run that ends in the handshake's time bound.
  if (c.applicationAnswers) {
    EXPECT_EQ(run.status, 0) << run.dump();
    EXPECT_TRUE(run.checks().empty()) << run.dump();
  } else {
    EXPECT_EQ(run.status, 1) << run.dump();
    EXPECT_EQ(run.checks(),
              (std::vector<std::string>{
                  "CalibrateDCO: waited < kCalibrationWaitLimit",
                  "bslMachineTaskStep: status == kStatusSuccess"}));
  }

  // The documented lines in order; the rest are the transfer's own.
  std::vector<std::string> jobLines;
  int blockLines = 0;
  for (const std::string &line : run.logs) {
    if (line.rfind("-> sendData:", 0) == 0) {
      ++blockLines;
    } else if (line.rfind("Total bytes to write: ", 0) != 0 &&
               line.rfind("Assertion Failed", 0) != 0) {
      jobLines.push_back(line);
    }
  }
  EXPECT_EQ(jobLines,
            completeRunLines(image, sim.devicePath(), c.applicationAnswers));
  size_t imageBytes = 0;
  for (size_t a = 0; a < 0x10000; ++a) imageBytes += reference->defined[a];
  EXPECT_GE(blockLines, static_cast<int>((imageBytes + 249) / 250));

  // Progress: 1..7, the transfer's share ending at 90, then 90, 99 (and 100
  // when the job completed), never going down.
  ASSERT_GE(run.progress.size(), 10u) << run.dump();
  EXPECT_EQ(std::vector<int>(run.progress.begin(), run.progress.begin() + 7),
            (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
  const std::vector<int> tail = c.applicationAnswers
                                    ? std::vector<int>{90, 90, 99, 100}
                                    : std::vector<int>{90, 90, 99};
  ASSERT_GE(run.progress.size(), 7 + tail.size());
  EXPECT_EQ(
      std::vector<int>(run.progress.end() - tail.size(), run.progress.end()),
      tail);
  for (auto p = run.progress.begin() + 7; p != run.progress.end() - 3; ++p) {
    EXPECT_GE(*p, 8);
    EXPECT_LE(*p, 90);
  }
  EXPECT_TRUE(std::is_sorted(run.progress.begin(), run.progress.end()))
      << run.dump();

  // What the job leaves behind.
  EXPECT_EQ(run.fdsAfter, run.fdsBefore) << run.dump();
  EXPECT_EQ(run.ttyRestored, true) << run.dump();
  EXPECT_FALSE(run.contextMismatch);

  // The flash holds every byte the image gives at its own address, and a
  // hole of flash inside the image stays erased, the byte behind a section
  // of odd length included.
  ASSERT_EQ(flash.size(), 0x10000u);
  uint32_t first = 0x10000, last = 0;
  for (uint32_t a = 0x0200; a < 0x10000; ++a) {
    if (!reference->defined[a]) continue;
    first = std::min(first, a);
    last = std::max(last, a);
  }
  ASSERT_LE(first, last);
  int mismatches = 0;
  for (uint32_t a = first; a <= last && mismatches < 10; ++a) {
    if (!reference->defined[a] && !vandrel::parts::isFlash(part, a)) continue;
    const uint8_t expected = reference->defined[a] ? reference->bytes[a]
                             : c.writesSegmentA    ? uint8_t{0xFF}
                                                   : unwrittenByte(a);
    if (flash[a] != expected) {
      ++mismatches;
      ADD_FAILURE() << "at " << hex(a) << ": flash " << hex(flash[a])
                    << ", expected " << hex(expected)
                    << (reference->defined[a] ? "" : " (a hole)");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Images, FlashImage, testing::ValuesIn(imageCases()),
                         [](const testing::TestParamInfo<ImageCase> &info) {
                           return info.param.name;
                         });

}  // namespace
