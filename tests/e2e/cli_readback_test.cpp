// SPDX-License-Identifier: MIT
// Verification by read-back, `vandrel read` and `vandrel info` against the
// simulated MCU: what they read, what they refuse to send, and how they end.
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/cli_process.h"
#include "support/paths.h"
#include "support/peer_parts.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"
#include "support/ti_txt_images.h"

namespace {

using namespace vandrel::test;

constexpr int kExitVerifyMismatch = 40;

// How many frames of loader command `command` the simulator received.
int framesOf(const std::string &trace, const char *command) {
  const std::string head = std::string("rx frame 80 ") + command + " ";
  int count = 0;
  for (size_t at = trace.find(head); at != std::string::npos;
       at = trace.find(head, at + 1)) {
    ++count;
  }
  return count;
}

// The loader reads that did not ask for whole words: "AAAA+LL" for each.
std::vector<std::string> readsOfPartWords(const std::string &trace) {
  const std::string head = "rx frame 80 14 04 04 ";
  std::vector<std::string> odd;
  for (size_t at = trace.find(head); at != std::string::npos;
       at = trace.find(head, at + 1)) {
    // AL AH LL LH, each two digits and a blank.
    const std::string fields = trace.substr(at + head.size(), 11);
    const unsigned al = std::stoul(fields.substr(0, 2), nullptr, 16);
    const unsigned ll = std::stoul(fields.substr(6, 2), nullptr, 16);
    if (al % 2 != 0 || ll % 2 != 0) {
      odd.push_back(fields.substr(3, 2) + fields.substr(0, 2) + "+" +
                    fields.substr(6, 2));
    }
  }
  return odd;
}

struct CliRun {
  std::optional<int> exitCode;
  std::string output;
  std::string finalLine;
};

CliRun runCli(const std::vector<std::string> &args, const SimProcess &sim) {
  CliProcess cli(args, sim.registryDir());
  CliRun run;
  run.exitCode = cli.finish(std::chrono::seconds(60));
  run.output = cli.output();
  run.finalLine = cli.finalLine();
  return run;
}

class CliReadBack : public testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }
  TempDir temp_{"vandrel-cli-readback"};
  const std::string &dir_ = temp_.path();
};

TEST_F(CliReadBack, VerifiesEveryFlashByReadingItBack) {
  SimProcess sim;
  const CliRun run =
      runCli({"--image", sampleImage(), "--device", sim.devicePath()}, sim);
  const std::string trace = sim.trace();
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.finalLine.find("verified by read-back"), std::string::npos)
      << run.output;
  // 4128 bytes in sections: at least 17 reads of at most 250 bytes, after
  // the password of the image's own vector table was accepted.
  EXPECT_GE(framesOf(trace, "14"), 17) << trace;
  EXPECT_EQ(trace.find("wrong password"), std::string::npos) << trace;
  // The application runs again afterwards.
  EXPECT_NE(trace.rfind("application started"), std::string::npos);
  EXPECT_GT(trace.rfind("application started"), trace.rfind("rx frame 80 14"));
}

TEST_F(CliReadBack, AByteStoredWronglyIsCaughtAndNamed) {
  // The first block acknowledged stores its first byte wrongly: the
  // sample image's first byte, 0x31 at 0xC000.
  SimProcess sim({"--fault", "store-wrong:1"});
  const CliRun run =
      runCli({"--image", sampleImage(), "--device", sim.devicePath()}, sim);
  EXPECT_EQ(run.exitCode, kExitVerifyMismatch) << run.output;
  EXPECT_NE(run.output.find("0xC000: expected 0x31, found 0x30"),
            std::string::npos)
      << run.output;

  SimProcess unverified({"--fault", "store-wrong:1"});
  const CliRun trusting = runCli({"--no-verify", "--image", sampleImage(),
                                  "--device", unverified.devicePath()},
                                 unverified);
  EXPECT_EQ(trusting.exitCode, 0) << trusting.output;
  EXPECT_EQ(framesOf(unverified.trace(), "14"), 4)
      << "only the password's confirmation, the chip id, the version and "
         "segment A";
}

// On a terminal a read without --yes asks; only a yes sends the password,
// and the question is asked before anything reaches the port.
TEST_F(CliReadBack, OnATerminalTheUserIsAskedAndOnlyYesSendsThePassword) {
  SimProcess sim;
  ASSERT_EQ(
      runCli({"--image", sampleImage(), "--device", sim.devicePath()}, sim)
          .exitCode,
      0);
  // The job's own password.
  const int before = framesOf(sim.trace(), "10");
  const struct {
    const char *typed;
    int exitCode;
    int passwords;  // password frames the loader has seen
  } cases[] = {
      {"n\n", 2, 0},
      {"\n", 2, 0},
      {"yes please\n", 2, 0},
      {"Y\n", 0, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.typed);
    const std::string out = dir_ + "/asked.txt";
    std::filesystem::remove(out);
    CliProcess cli({"read", "--password", sampleImage(), "--range", "FFFE-FFFF",
                    "-o", out, "--device", sim.devicePath()},
                   sim.registryDir(), CliProcess::Output::kTerminal);
    ASSERT_TRUE(cli.readUntil("[y/N] ", std::chrono::seconds(30)))
        << cli.output();
    EXPECT_EQ(framesOf(sim.trace(), "10"), before) << "asked after sending";
    ASSERT_TRUE(cli.type(c.typed));
    EXPECT_EQ(cli.finish(std::chrono::seconds(60)), c.exitCode) << cli.output();
    EXPECT_EQ(framesOf(sim.trace(), "10"), before + c.passwords) << sim.trace();
    EXPECT_EQ(std::filesystem::exists(out), c.exitCode == 0);
    if (c.exitCode != 0) {
      EXPECT_NE(cli.terminalText().find("you said no; nothing was sent"),
                std::string::npos)
          << cli.output();
    }
  }
}

// The output never replaces the image that unlocks the MCU, --force or
// not, also through a link.
TEST_F(CliReadBack, TheOutputIsRefusedWhenItIsThePasswordImage) {
  SimProcess sim;
  const std::string password = dir_ + "/password.txt";
  const std::string link = dir_ + "/link.txt";
  std::filesystem::copy_file(sampleImage(), password);
  std::filesystem::create_symlink(password, link);
  for (const std::string &out : {password, link}) {
    const CliRun run =
        runCli({"read", "--yes", "--force", "--password", password, "-o", out,
                "--device", sim.devicePath()},
               sim);
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_NE(run.finalLine.find("names the --password image"),
              std::string::npos)
        << run.output;
  }
  std::ifstream in(password);
  std::ifstream original(sampleImage());
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}),
            std::string((std::istreambuf_iterator<char>(original)), {}));
  EXPECT_EQ(framesOf(sim.trace(), "10"), 0) << sim.trace();
}

TEST_F(CliReadBack, ReadWritesTiTxtAndRawBytesAfterConfirmation) {
  SimProcess sim;
  ASSERT_EQ(
      runCli({"--image", sampleImage(), "--device", sim.devicePath()}, sim)
          .exitCode,
      0);

  // Without --yes the password is not sent: a wrong one may erase.
  const std::string text = dir_ + "/read.txt";
  const CliRun refused =
      runCli({"read", "--password", sampleImage(), "--range", "C000-C0FF", "-o",
              text, "--device", sim.devicePath()},
             sim);
  EXPECT_EQ(refused.exitCode, 2) << refused.output;
  EXPECT_NE(refused.output.find("erase"), std::string::npos) << refused.output;
  // The job's password (its read-back needs none: it reads before it
  // leaves the loader), none since.
  EXPECT_EQ(framesOf(sim.trace(), "10"), 1) << sim.trace();

  const CliRun read = runCli(
      {"read", "--yes", "--password", sampleImage(), "--range", "C000-C00F",
       "--range", "FFFE-FFFF", "-o", text, "--device", sim.devicePath()},
      sim);
  ASSERT_EQ(read.exitCode, 0) << read.output;
  std::ifstream in(text);
  const std::string written((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(written.substr(0, 6), "@C000\n") << written;
  EXPECT_NE(written.find("@FFFE\n00 C0\nq\n"), std::string::npos) << written;

  const std::string raw = dir_ + "/read.bin";
  ASSERT_EQ(runCli({"read", "--yes", "--password", sampleImage(), "--range",
                    "FFFE-FFFF", "-o", raw, "--device", sim.devicePath()},
                   sim)
                .exitCode,
            0);
  std::ifstream bin(raw, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(bin)), {});
  EXPECT_EQ(bytes, std::string("\x00\xC0", 2));

  // Ranges that start and end inside words: the loader is asked for whole
  // words, and the file holds the bytes asked for, no more.
  const std::string oddText = dir_ + "/odd.txt";
  ASSERT_EQ(runCli({"read", "--yes", "--password", sampleImage(), "--range",
                    "C001-C002", "--range", "FFFF-FFFF", "-o", oddText,
                    "--device", sim.devicePath()},
                   sim)
                .exitCode,
            0);
  std::ifstream oddIn(oddText);
  const std::string oddWritten((std::istreambuf_iterator<char>(oddIn)), {});
  // The sample image's second and third bytes, and its reset vector's top.
  EXPECT_EQ(oddWritten, "@C001\n40 00\n@FFFF\nC0\nq\n") << oddWritten;
  EXPECT_EQ(readsOfPartWords(sim.trace()), std::vector<std::string>{});
}

// Whitespace runs as one blank, so that a sentence wrapped over lines is
// found whole.
std::string oneLine(const std::string &text) {
  std::string joined;
  for (char c : text) {
    const bool blank = std::isspace(static_cast<unsigned char>(c)) != 0;
    if (!blank) {
      joined += c;
    } else if (!joined.empty() && joined.back() != ' ') {
      joined += ' ';
    }
  }
  return joined;
}

TEST_F(CliReadBack, AWrongPasswordIsNeitherSentNorLeftUnmentionedWithoutYes) {
  const std::string warning =
      "a 2xx loader erases the whole flash on a wrong password unless the key "
      "at 0xFFDE is 0000";
  // The 2.02 loader, which erases everything on a wrong password.
  SimProcess sim;
  ASSERT_EQ(
      runCli({"--image", sampleImage(), "--device", sim.devicePath()}, sim)
          .exitCode,
      0);
  const std::string other = dir_ + "/other.txt";
  ASSERT_TRUE(writeTiTxt(other, {{0xFFE0, patternBytes(32, 99)}}));

  for (const char *command : {"read", "info"}) {
    SCOPED_TRACE(command);
    const CliRun help = runCli({command, "--help"}, sim);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(oneLine(help.output).find("WARNING: " + warning),
              std::string::npos)
        << help.output;
    std::vector<std::string> args = {command, "--password", other, "--device",
                                     sim.devicePath()};
    if (std::string(command) == "read") {
      args.insert(args.end(), {"-o", dir_ + "/out.txt"});
    }
    const CliRun refused = runCli(args, sim);
    EXPECT_EQ(refused.exitCode, 2) << refused.output;
    EXPECT_NE(oneLine(refused.output).find(warning), std::string::npos)
        << refused.output;
    EXPECT_NE(refused.output.find("--yes"), std::string::npos)
        << refused.output;
  }
  // The job's password (its read-back needs none), none since: the flash
  // holds the image still.
  EXPECT_EQ(framesOf(sim.trace(), "10"), 1) << sim.trace();
  const std::vector<uint8_t> flash = sim.stop();
  ASSERT_EQ(flash.size(), 0x10000u);
  EXPECT_EQ(flash[0xC000], 0x31);
  EXPECT_EQ(flash[0xFFFF], 0xC0);
}

TEST_F(CliReadBack, InfoAsksWithoutAPasswordAndReadsTheIdentityWithOne) {
  SimProcess sim;
  const CliRun plain = runCli({"info", "--device", sim.devicePath()}, sim);
  ASSERT_EQ(plain.exitCode, 0) << plain.output;
  EXPECT_NE(plain.output.find("the loader answered"), std::string::npos)
      << plain.output;
  // Nothing but synchronisations: no frame at all.
  EXPECT_EQ(sim.trace().find("rx frame"), std::string::npos) << sim.trace();

  ASSERT_EQ(
      runCli({"--image", sampleImage(), "--device", sim.devicePath()}, sim)
          .exitCode,
      0);
  const CliRun identity = runCli({"info", "--yes", "--password", sampleImage(),
                                  "--device", sim.devicePath()},
                                 sim);
  ASSERT_EQ(identity.exitCode, 0) << identity.output;
  EXPECT_NE(identity.output.find("chip id F237"), std::string::npos)
      << identity.output;
  EXPECT_NE(identity.output.find("loader version 0202"), std::string::npos)
      << identity.output;
}

TEST_F(CliReadBack, ADevicePathTheLibraryCannotStoreIsRefusedFirst) {
  SimProcess sim;
  // Cut to its first 199 characters, this path names the simulator's
  // device: the library would have flashed it.
  const std::string device = sim.devicePath();
  const size_t slash = device.rfind('/');
  std::string path = device.substr(0, slash);
  while (path.size() + device.size() - slash < 199) path += '/';
  path += device.substr(slash) + "/" + std::string(50, 'x');
  ASSERT_EQ(path.size(), 250u);
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"--image", sampleImage(), "--device", path},
        std::vector<std::string>{"info", "--device", path}}) {
    const CliRun run = runCli(args, sim);
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_NE(run.output.find("at most 199"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("libVandrel v"), std::string::npos)
        << "the library was called";
  }
  EXPECT_EQ(sim.trace().find(" line "), std::string::npos) << sim.trace();
}

TEST_F(CliReadBack, ARamImageIsRefusedAndItsRamLeftAlone) {
  // A loader image for RAM has no reset vector: the job ends at the
  // calibration, where no application answers, and vandrel does not verify
  // a failed job. Its bytes are read back with `read` instead. The image
  // gives no vector table, so it is no password: the password is the
  // erased table that the mass erase left, written out as a file of its
  // own.
  const std::string image =
      std::string(kPeerImagesDir) + "/python-msp430-tools-BL_150S_14x.txt";
  if (!std::ifstream(image)) GTEST_SKIP() << image << " is absent";
  std::string error;
  const auto reference = readWithSrecCat(image, dir_, error);
  ASSERT_TRUE(reference) << error;
  // One run of bytes from 0x0220.
  std::string expected;
  uint32_t end = 0x0220;
  while (end < 0x10000 && reference->defined[end]) {
    expected += static_cast<char>(reference->bytes[end++]);
  }
  ASSERT_GT(end, 0x0220u);
  for (uint32_t a = end; a < 0x10000; ++a) ASSERT_FALSE(reference->defined[a]);
  char range[16];
  snprintf(range, sizeof range, "0220-%04X", end - 1);

  // On the part it was made for, an F14x, it is still no flash image:
  // refused before any line moves, RAM and flash left alone.
  SimProcess sim({"--part", "F149"});
  const CliRun job =
      runCli({"--image", image, "--device", sim.devicePath()}, sim);
  EXPECT_EQ(job.exitCode, 13) << job.output;
  EXPECT_NE(
      job.finalLine.find(std::string("0x0220-0x") + (range + 5) + ": RAM"),
      std::string::npos)
      << job.output;
  EXPECT_EQ(sim.trace().find("loader started"), std::string::npos);

  const CliRun refused =
      runCli({"read", "--yes", "--password", image, "--range", range, "-o",
              dir_ + "/refused.bin", "--device", sim.devicePath()},
             sim);
  EXPECT_EQ(refused.exitCode, 19) << refused.output;
  const std::string erased = dir_ + "/erased-vectors.txt";
  ASSERT_TRUE(writeTiTxt(erased, {{0xFFE0, std::vector<uint8_t>(32, 0xFF)}}));
  const std::string raw = dir_ + "/ram.bin";
  const CliRun read = runCli({"read", "--yes", "--password", erased, "--range",
                              range, "-o", raw, "--device", sim.devicePath()},
                             sim);
  ASSERT_EQ(read.exitCode, 0) << read.output;
  std::ifstream in(raw, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}),
            std::string(expected.size(), '\0'));
  EXPECT_EQ(sim.trace().find("wrong password"), std::string::npos);
}

TEST_F(CliReadBack, VerifiesFortyEightKiBOnARealtimeLine) {
  // Every character paced at the line's speed, the flash's programming
  // times included: the read-back runs at the raised speed after a second
  // entry into the loader, where a paced line shows what a fast one hides.
  const std::string image = dir_ + "/48k.txt";
  std::vector<uint8_t> bytes = patternBytes(48 * 1024, 21);
  bytes[bytes.size() - 2] = 0x00;
  bytes[bytes.size() - 1] = 0x40;
  ASSERT_TRUE(writeTiTxt(image, {{0x4000, bytes}}));
  // More than an F2370 holds: a part whose main flash starts at 0x2100.
  SimProcess sim({"--realtime", "--part", "F2410"});
  CliProcess cli({"--image", image, "--device", sim.devicePath()},
                 sim.registryDir());
  const std::optional<int> exitCode = cli.finish(std::chrono::seconds(240));
  ASSERT_EQ(exitCode, 0) << cli.output();
  EXPECT_NE(cli.finalLine().find("; verified by read-back in "),
            std::string::npos)
      << cli.output();
  // 49152 bytes: 197 reads of at most 250, beside the job's four (the
  // password's confirmation, chip id, version, segment A).
  EXPECT_EQ(framesOf(sim.trace(), "14"), 197 + 4);
}

// Real images, and sections at odd addresses that meet inside words, are
// written bit-exact: the read-back of every byte agrees.
class CliVerifiedImage : public testing::TestWithParam<const char *> {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }
  TempDir temp_{"vandrel-cli-verified"};
  const std::string &dir_ = temp_.path();
};

TEST_P(CliVerifiedImage, FlashesAndVerifies) {
  std::string image;
  if (std::string(GetParam()) == "odd-sections") {
    image = dir_ + "/odd.txt";
    std::vector<uint8_t> vectors = patternBytes(32, 5);
    vectors[30] = 0x00;
    vectors[31] = 0xC0;
    ASSERT_TRUE(writeTiTxt(image,
                           {{0xC003, patternBytes(5, 1)},
                            {0xC000, patternBytes(3, 2)},
                            {0xC008, patternBytes(1, 3)},
                            {0xC009, patternBytes(300, 4)},
                            {0xFFE0, vectors}},
                           "\n", 7));
  } else {
    image = std::string(kPeerImagesDir) + "/" + GetParam();
    if (!std::ifstream(image)) GTEST_SKIP() << image << " is absent";
  }
  // One peer image brings its own segment A: flashed with the user's
  // leave, on a chip whose application does not set its clock from it.
  const bool writesSegmentA = std::string(GetParam()) == "NP34-np34-01np.txt";
  std::vector<std::string> simArgs = {"--part", peerImagePart(GetParam()).name};
  if (writesSegmentA) simArgs.emplace_back("--app-ignores-calibration");
  SimProcess sim(simArgs);
  std::vector<std::string> args = {"--image", image, "--device",
                                   sim.devicePath()};
  if (writesSegmentA) args.emplace_back("--write-segment-a");
  const CliRun run = runCli(args, sim);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.finalLine.find("; verified by read-back in "),
            std::string::npos)
      << run.output;
  // Sections that start or end inside a word are read as whole words.
  EXPECT_EQ(readsOfPartWords(sim.trace()), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Images, CliVerifiedImage,
                         testing::Values("odd-sections", "BSL430.NET-Gb-S.txt",
                                         "MSP430-BSL-example-TI-TXT.txt",
                                         "MSP430-BSL-example-pwd.txt",
                                         "NP25-np25.txt", "NP34-PASS-01.txt",
                                         "NP34-np34-01.txt",
                                         "NP34-np34-01np.txt",
                                         "msptool-blinky.txt"),
                         [](const testing::TestParamInfo<const char *> &info) {
                           std::string name;
                           for (const char *c = info.param; *c != '\0'; ++c) {
                             if (std::isalnum(static_cast<unsigned char>(*c)))
                               name += *c;
                           }
                           return name;
                         });

}  // namespace
