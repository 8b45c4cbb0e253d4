// SPDX-License-Identifier: MIT
// A C program that links only the installed interface learns what the job
// did from the event channel alone, and reads and verifies through the
// library's own read-back calls, against the simulator as its own process.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Vandrel.h"

#include "support/child_process.h"
#include "support/elf_fixture.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"
#include "support/ti_txt_images.h"

namespace {

using namespace vandrel::test;

struct ClientRun {
  std::vector<std::string> lines;
  std::string output;
  bool finished = false;
};

ClientRun runClient(const std::vector<std::string> &args,
                    const std::string &registry) {
  ChildProcess::Launch launch;
  launch.argv = {VANDREL_EVENTS_CLIENT_PATH};
  launch.argv.insert(launch.argv.end(), args.begin(), args.end());
  launch.streams = ChildProcess::Streams::kOutputPipe;
  launch.env = {{"VANDREL_REGISTRY", registry}};
  ChildProcess child(launch);
  ClientRun run;
  const auto deadline = ChildProcess::Clock::now() + std::chrono::seconds(60);
  run.finished = child.started() && child.readToEnd(deadline) &&
                 child.wait(deadline) && child.exitCode() == 0;
  run.output = child.output();
  std::istringstream in(run.output);
  // The library's banner and probe lines go to standard output too.
  static const std::vector<std::string> kKinds = {
      "run",          "skipped",
      "image",        "refused",
      "begun",        "ended",
      "port",         "check",
      "syserr",       "written",
      "wrong",        "answer",
      "read",         "diff",
      "status",       "result",
      "bytes",        "id",
      "logged",       "verify-begun",
      "verify-ended", "context-mismatch",
      "unknown",      "loaded",
      "note",         "password",
      "segment-a",    "added"};
  for (std::string line; std::getline(in, line);) {
    const std::string kind = line.substr(0, line.find(' '));
    if (std::find(kKinds.begin(), kKinds.end(), kind) != kKinds.end()) {
      run.lines.push_back(line);
    }
  }
  return run;
}

// The run's lines with the byte counts of a transfer or read folded into
// their first and last lines, and the given kinds left out.
std::vector<std::string> folded(const std::vector<std::string> &lines,
                                const std::vector<std::string> &without = {}) {
  std::vector<std::string> out;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string kind = lines[i].substr(0, lines[i].find(' '));
    if (std::find(without.begin(), without.end(), kind) != without.end()) {
      continue;
    }
    const bool counting = kind == "written" || kind == "read";
    const bool sameKindAround = i > 0 && i + 1 < lines.size() &&
                                lines[i - 1].rfind(kind + " ", 0) == 0 &&
                                lines[i + 1].rfind(kind + " ", 0) == 0;
    if (counting && sameKindAround) continue;
    out.push_back(lines[i]);
  }
  return out;
}

std::string joined(const std::vector<std::string> &lines) {
  std::string text;
  for (const std::string &line : lines) text += line + "\n";
  return text;
}

// 600 bytes at 0xC000 and the whole vector table: 632 bytes.
std::vector<ImageSection> firmware() {
  return {{0xC000, patternBytes(600, 5)}, {0xFFE0, patternBytes(32, 6)}};
}

class LibraryEvents : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.empty());
    image_ = dir_ + "/fw.txt";
    ASSERT_TRUE(writeTiTxt(image_, firmware()));
  }

  std::string write(const std::string &name, const std::string &text) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  TempDir temp_{"vandrel-events"};
  const std::string &dir_ = temp_.path();
  std::string image_;
};

// The steps that pass on the way to the one under test, as their events.
std::vector<std::string> stepsPassed(int last) {
  std::vector<std::string> lines;
  for (int step = 1; step <= last; ++step) {
    lines.push_back("begun " + std::to_string(step));
    // The erase step: a blank chip's password, taken; segment A kept.
    if (step == 2) {
      lines.push_back("password 2 2 0");
      lines.push_back("segment-a 2 1 1");
    }
    lines.push_back("ended " + std::to_string(step) + " 0");
  }
  return lines;
}

TEST_F(LibraryEvents, FollowTheJobThroughASuccessAndThreeFailures) {
  struct Case {
    std::string name;
    std::vector<std::string> simArgs;
    std::vector<std::string> events;  // after "run", "image", step 0's start
  };
  const std::string step0 = "ended 0 0";
  std::vector<Case> cases;
  {
    Case ok{"Success", {}, {}};
    ok.events = stepsPassed(6);
    for (const char *line :
         {"begun 7", "written 7 0 632", "written 7 632 632", "ended 7 0",
          "begun 8", "ended 8 0", "begun 9", "answer DB", "ended 9 0",
          "begun 10", "ended 10 254", "status Vandrel_internal 0",
          "status Vandrel 0", "result 0"}) {
      ok.events.push_back(line);
    }
    cases.push_back(ok);
  }
  {
    Case silent{"SilentLoader", {"--fault", "silent-loader"}, stepsPassed(1)};
    for (const char *line :
         {"begun 2", "check 2 2 30 EstablishSync numBytes != 0",
          "check 2 1 30 SendMessage status == kStatusSuccess",
          "check 2 1 30 refuseOldLoader status == kStatusSuccess",
          "check 2 1 -1 keepCalibrationAndErase status == kStatusSuccess",
          "check 2 1 -1 bslMachineTaskStep status == kStatusSuccess",
          "ended 2 1", "status Vandrel_internal 1", "status Vandrel 1",
          "result 1"}) {
      silent.events.push_back(line);
    }
    cases.push_back(silent);
  }
  {
    // RX data block (0x12) refused every time: three attempts, and three
    // more after each of two erases of its segment.
    Case refused{
        "BlockRefusedThreeTimes", {"--fault", "nak:12"}, stepsPassed(6)};
    refused.events.push_back("begun 7");
    refused.events.push_back("written 7 0 632");
    for (int attempt = 0; attempt < 9; ++attempt) {
      refused.events.push_back(
          "check 7 5 18 WaitForAck readResponse[0] == 0x90");
      refused.events.push_back(
          "check 7 1 -1 SendData status == kStatusSuccess");
    }
    for (const char *line :
         {"check 7 1 -1 bslMachineTaskStep status == kStatusSuccess",
          "ended 7 8", "status Vandrel_internal 8", "status Vandrel 8",
          "result 8"}) {
      refused.events.push_back(line);
    }
    cases.push_back(refused);
  }

  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SimProcess sim(c.simArgs);
    const ClientRun run =
        runClient({"flash", image_, sim.devicePath()}, sim.registryDir());
    ASSERT_TRUE(run.finished) << run.output;
    std::vector<std::string> expected = {"run", "image " + image_, "begun 0",
                                         "port " + sim.devicePath(), step0};
    expected.insert(expected.end(), c.events.begin(), c.events.end());
    EXPECT_EQ(joined(folded(run.lines, {"written"})),
              joined(folded(expected, {"written"})))
        << run.output;
    if (c.name != "SilentLoader") {
      EXPECT_EQ(joined(folded(run.lines)), joined(folded(expected)))
          << run.output;
    }
    // The erase of main memory (erase segment, 0x16) went out unless the
    // synchronisation before it failed; no mass erase (0x18) went out.
    EXPECT_EQ(run.output.find("frame 16\n") != std::string::npos,
              c.name != "SilentLoader")
        << run.output;
    EXPECT_EQ(run.output.find("frame 18\n"), std::string::npos) << run.output;
  }
}

// The port's open and the line transport name the call that failed, with
// errno where the host gave one, and the control line with its level.
TEST_F(LibraryEvents, NameTheCallThatFailed) {
  SimProcess sim({"--fault", "refuse-line:1"});
  const std::string missing = dir_ + "/no-such-device";
  const ClientRun open =
      runClient({"flash", image_, missing}, sim.registryDir());
  ASSERT_TRUE(open.finished) << open.output;
  EXPECT_EQ(joined(open.lines),
            joined({"run", "image " + image_, "begun 0", "syserr 0 2 2 -1 0",
                    "ended 0 14", "status Vandrel_internal 14",
                    "status Vandrel 14", "result 14"}))
      << open.output;

  // The first line change, RTS (1) released (0), refused by the line
  // service with its code 5, which is no errno.
  const ClientRun line =
      runClient({"flash", image_, sim.devicePath()}, sim.registryDir());
  ASSERT_TRUE(line.finished) << line.output;
  EXPECT_NE(
      std::find(line.lines.begin(), line.lines.end(), "syserr 0 10 0 1 0"),
      line.lines.end())
      << line.output;
  EXPECT_EQ(line.lines.back(), "result 8") << line.output;
}

// Each refusal names its reason, the line to blame, the limit and what was
// found, before the port opens: no "port" event, no frame on the line.
TEST_F(LibraryEvents, NameWhyAnImageIsRefusedBeforeThePortOpens) {
  struct Case {
    std::string name;
    std::string text;
    int status;
    std::string refusal;  // "refused REASON LINE LIMIT VALUE"
  };
  const std::string longLine(300, '1');
  std::string manyValues = "@C000\n00 11\n";
  for (int i = 0; i < 52; ++i) manyValues += "22 ";
  std::string manySections;
  for (int i = 0; i < 11; ++i) {
    char line[16];
    std::snprintf(line, sizeof line, "@%04X\n", 0xC000 + 0x100 * i);
    manySections += std::string(line) + "00 11\n";
  }
  const std::vector<Case> cases = {
      // CR, CR LF and LF each end one line; the data stands on line 3.
      {"DataBeforeAddress", "\r\r\n00 11\n@C000\n22\nq\n", 3,
       "refused 6 3 0 0"},
      {"LineTooLong", "@C000\r\n00 11\r\n" + longLine + "\r\nq\r\n", 5,
       "refused 4 3 254 300"},
      {"TooManyValues", manyValues + "\nq\n", 5, "refused 5 3 49 52"},
      {"TooManySections", manySections + "q\n", 3, "refused 7 21 10 11"},
      {"BeyondAddressSpace", "@FFFE\n00 11 22 33\nq\n", 3,
       "refused 8 0 65536 65538"},
      {"Overlap", "@C000\n00 11 22 33\n@C002\n44\nq\n", 3,
       "refused 9 0 0 49154"},
      {"Empty", "@C000\nq\n", 9, "refused 10 0 0 0"},
  };
  SimProcess sim;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = write(c.name + ".txt", c.text);
    const ClientRun run =
        runClient({"flash", path, sim.devicePath()}, sim.registryDir());
    ASSERT_TRUE(run.finished) << run.output;
    const std::vector<std::string> lines = folded(run.lines, {"check"});
    const std::string status = std::to_string(c.status);
    EXPECT_EQ(joined(lines),
              joined({"run", "image " + path, "begun 0", c.refusal,
                      "ended 0 " + status, "status Vandrel_internal " + status,
                      "status Vandrel " + status, "result " + status}))
        << run.output;
    // The checks that the log shows are events too, each a refusal.
    for (const std::string &line : run.lines) {
      if (line.rfind("check ", 0) == 0) {
        EXPECT_EQ(line.substr(0, 11), "check 0 15 ") << line;
      }
    }
  }
  EXPECT_EQ(sim.trace().find(" rx "), std::string::npos) << sim.trace();
}

TEST_F(LibraryEvents, ReadIdentifyAndVerifyOnTheirOwn) {
  SimProcess sim;
  ASSERT_TRUE(runClient({"flash", image_, sim.devicePath()}, sim.registryDir())
                  .finished);

  const ClientRun verify =
      runClient({"verify", image_, sim.devicePath()}, sim.registryDir());
  ASSERT_TRUE(verify.finished) << verify.output;
  EXPECT_EQ(verify.lines.back(), "result 0 compared 632 differing 0")
      << verify.output;
  EXPECT_NE(std::find(verify.lines.begin(), verify.lines.end(), "read 632 632"),
            verify.lines.end())
      << verify.output;

  // Each range comes from its own addresses, whatever its start and length:
  // odd ones, across a block's end, blocks of a range that follows another,
  // the last byte, and from erased flash into the image.
  std::vector<uint8_t> flash(0x10000, 0xFF);
  for (const ImageSection &section : firmware()) {
    std::copy(section.bytes.begin(), section.bytes.end(),
              flash.begin() + section.address);
  }
  const struct {
    uint32_t address;
    uint32_t length;
  } ranges[] = {{0xC0F9, 0xFF}, {0xC000, 501},   {0xC001, 300}, {0xFF03, 3},
                {0xFFFF, 1},    {0xBF00, 0x1D1}, {0xFFE0, 32}};
  for (const auto &range : ranges) {
    char address[8], length[8];
    std::snprintf(address, sizeof address, "%04X", range.address);
    std::snprintf(length, sizeof length, "%X", range.length);
    SCOPED_TRACE(std::string(address) + "+" + length);
    const ClientRun read = runClient(
        {"read", sim.devicePath(), image_, address, length}, sim.registryDir());
    ASSERT_TRUE(read.finished) << read.output;
    std::string expected = "bytes";
    for (uint32_t a = range.address; a < range.address + range.length; ++a) {
      char hex[4];
      std::snprintf(hex, sizeof hex, " %02X", flash[a]);
      expected += hex;
    }
    EXPECT_NE(std::find(read.lines.begin(), read.lines.end(), expected),
              read.lines.end())
        << read.output;
    EXPECT_EQ(read.lines.back(), "result 0") << read.output;
  }
  // The loader was asked for whole words only.
  EXPECT_EQ(sim.trace().find("odd address or length"), std::string::npos);

  // One past the address space is refused before anything is asked.
  const ClientRun beyond = runClient(
      {"read", sim.devicePath(), image_, "FFFF", "2"}, sim.registryDir());
  EXPECT_NE(std::find(beyond.lines.begin(), beyond.lines.end(),
                      "check -1 10 -1 VandrelReadMemory end <= kAddressSpace"),
            beyond.lines.end())
      << beyond.output;
  EXPECT_EQ(beyond.lines.back(), "result 3") << beyond.output;

  const ClientRun id =
      runClient({"identify", sim.devicePath(), image_}, sim.registryDir());
  ASSERT_TRUE(id.finished) << id.output;
  EXPECT_NE(std::find(id.lines.begin(), id.lines.end(), "id F237 0202"),
            id.lines.end())
      << id.output;

  // The application runs again after each session.
  const std::vector<uint8_t> dump = sim.stop();
  ASSERT_EQ(dump.size(), 0x10000u);
  EXPECT_TRUE(std::equal(flash.begin() + 0xC000, flash.begin() + 0xC258,
                         dump.begin() + 0xC000));
}

TEST_F(LibraryEvents, AVerifiedJobComparesWhatItWrote) {
  {
    SimProcess sim;
    const ClientRun run =
        runClient({"verified", image_, sim.devicePath()}, sim.registryDir());
    ASSERT_TRUE(run.finished) << run.output;
    EXPECT_EQ(run.lines.back(), "result 0 compared 632 differing 0")
        << run.output;
  }
  // The first block's first byte is stored with its lowest bit flipped.
  SimProcess sim({"--fault", "store-wrong:1"});
  const ClientRun run =
      runClient({"verified", image_, sim.devicePath()}, sim.registryDir());
  ASSERT_TRUE(run.finished) << run.output;
  const uint8_t first = patternBytes(600, 5)[0];
  char diff[32];
  std::snprintf(diff, sizeof diff, "diff C000 %02X %02X", first, first ^ 1);
  const std::vector<std::string> lines =
      folded(run.lines, {"written", "read", "check"});
  const std::vector<std::string> tail(lines.end() - 9, lines.end());
  EXPECT_EQ(joined(tail),
            joined({"ended 7 0", "verify-begun 632", diff,
                    "verify-ended 15 632 1", "begun 8", "ended 8 0",
                    "status Vandrel_internal 15", "status Vandrel_verified 15",
                    "result 15 compared 632 differing 1"}))
      << run.output;
}

// With a loader that erases on a wrong password, the library refuses to
// send a password that an image cannot vouch for: the flash keeps its
// image. A wrong password that is sent is a reason of its own.
TEST_F(LibraryEvents, RefusedUnlocksKeepTheFlash) {
  std::vector<uint8_t> flashed;
  {
    SimProcess sim;
    ASSERT_TRUE(
        runClient({"flash", image_, sim.devicePath()}, sim.registryDir())
            .finished);
    flashed = sim.stop();
  }
  ASSERT_EQ(flashed.size(), 0x10000u);
  const std::string load = dir_ + "/flashed.bin";
  std::ofstream(load, std::ios::binary)
      .write(reinterpret_cast<const char *>(flashed.data()),
             static_cast<std::streamsize>(flashed.size()));

  struct Case {
    std::string name;
    std::string text;
    std::string refusal;
  };
  // 30 of the 32 bytes: the reset vector is missing.
  std::string withoutReset = "@FFE0\n";
  for (int i = 0; i < 30; ++i) withoutReset += "A5 ";
  const std::vector<Case> cases = {
      {"NoVectorTable", "@C000\n00 11\nq\n", "refused 13 0 65504 65504"},
      {"ResetVectorMissing", withoutReset + "\nq\n",
       "refused 13 0 65504 65534"},
      {"EmptyFile", "", "refused 20 0 0 0"},
      {"DataBeforeAddress", "11 22\n@FFE0\nq\n", "refused 6 1 0 0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = write(c.name + ".txt", c.text);
    const std::string &refusal = c.refusal;
    SimProcess sim({"--load", load, "--fault", "password-erase"});
    const ClientRun run =
        runClient({"unlock-image", sim.devicePath(), path}, sim.registryDir());
    const std::string trace = sim.trace();
    const std::vector<uint8_t> after = sim.stop();
    ASSERT_TRUE(run.finished) << run.output;
    EXPECT_NE(std::find(run.lines.begin(), run.lines.end(), refusal),
              run.lines.end())
        << run.output;
    EXPECT_NE(run.lines.back(), "result 0") << run.output;
    // Set without a job, the log callback got the refusal's check.
    ASSERT_GE(run.lines.size(), 2u) << run.output;
    const std::string &logged = run.lines[run.lines.size() - 2];
    EXPECT_EQ(logged.rfind("logged ", 0), 0u) << run.output;
    EXPECT_NE(logged, "logged 0") << run.output;
    EXPECT_EQ(trace.find("wrong password"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("password accepted"), std::string::npos) << trace;
    EXPECT_TRUE(after == flashed) << "the flash changed";
  }

  SimProcess sim({"--load", load});
  const ClientRun wrong =
      runClient({"unlock", sim.devicePath(), "00"}, sim.registryDir());
  ASSERT_TRUE(wrong.finished) << wrong.output;
  // Refused at the password itself, or, by a loader that acknowledges any
  // password, at the read that confirms it.
  const auto refusal = std::find_if(wrong.lines.begin(), wrong.lines.end(),
                                    [](const std::string &line) {
                                      return line.rfind("check -1 6 ", 0) == 0;
                                    });
  EXPECT_NE(refusal, wrong.lines.end()) << wrong.output;
  // The loaded image's key is not 0x0000: the loader erased itself, which
  // the erased chip's password then shows.
  const auto erased = std::find_if(wrong.lines.begin(), wrong.lines.end(),
                                   [](const std::string &line) {
                                     return line.rfind("check -1 24 ", 0) == 0;
                                   });
  EXPECT_NE(erased, wrong.lines.end()) << wrong.output;
  EXPECT_EQ(wrong.lines.back(), "result 16") << wrong.output;
}

// An image of bytes, read once from a file of each format, goes through
// the whole job as its bytes: the same steps and events as the TI-TXT
// file, the read-back of what was written, and a comparison of its own.
TEST_F(LibraryEvents, AnImageOfBytesFlashesFromEachFormat) {
  const std::string hex = dir_ + "/fw.hex";
  const std::string srec = dir_ + "/fw.srec";
  for (const auto &[out, format] :
       {std::pair{hex, "-intel"}, std::pair{srec, "-motorola"}}) {
    const ProgramRun converted =
        runProgram({"srec_cat", image_, "-ti-txt", "-o", out, format});
    ASSERT_EQ(converted.exitCode, 0) << converted.output;
  }
  ElfFixture elf;
  for (const ImageSection &section : firmware()) {
    elf.segments.push_back(loadSegment(section.address, section.bytes));
  }
  const std::string elfPath = write("fw.elf", elfFile(elf));
  const struct {
    std::string path;
    int format;
  } cases[] = {{image_, kVandrelFormatTiTxt},
               {hex, kVandrelFormatIntelHex},
               {srec, kVandrelFormatSrecord},
               {elfPath, kVandrelFormatElf}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    SimProcess sim;
    const ClientRun run = runClient(
        {"image-verified", c.path, sim.devicePath()}, sim.registryDir());
    ASSERT_TRUE(run.finished) << run.output;
    std::vector<std::string> want = {
        "loaded 0 " + std::to_string(c.format) + " 2 632", "run",
        "image " + c.path};
    want.push_back("begun 0");
    want.push_back("port " + sim.devicePath());
    want.push_back("ended 0 0");
    for (const std::string &line : stepsPassed(6)) want.push_back(line);
    for (const char *line :
         {"begun 7", "written 7 0 632", "written 7 632 632", "ended 7 0",
          "verify-begun 632", "read 250 632", "read 632 632",
          "verify-ended 0 632 0", "begun 8", "ended 8 0", "begun 9",
          "answer DB", "ended 9 0", "begun 10", "ended 10 254",
          "status Vandrel_internal 0", "status VandrelFlashImage 0",
          "result 0 compared 632 differing 0"}) {
      want.push_back(line);
    }
    std::vector<std::string> lines = folded(run.lines);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "status VandrelImageLoad 0") << run.output;
    lines.erase(lines.begin());
    EXPECT_EQ(joined(lines), joined(want)) << run.output;

    const ClientRun compared = runClient(
        {"image-compare", c.path, sim.devicePath()}, sim.registryDir());
    ASSERT_TRUE(compared.finished) << compared.output;
    EXPECT_NE(std::find(compared.lines.begin(), compared.lines.end(),
                        "result 0 compared 632 differing 0"),
              compared.lines.end())
        << compared.output;
  }
}

// A caller's own bytes: twelve runs, more than a TI-TXT file may hold, at
// odd and even addresses, flashed and read back; a byte given twice is
// refused and leaves the image as it was.
TEST_F(LibraryEvents, ACallersOwnBytesFlashInManyRuns) {
  std::vector<std::string> args = {"bytes-flash", ""};
  uint32_t total = 0;
  for (uint32_t i = 0; i < 11; ++i) {
    char address[8];
    std::snprintf(address, sizeof address, "%X", 0xC000 + i * 0x101);
    args.push_back(address);
    args.push_back("21");
    total += 0x21;
  }
  args.insert(args.end(), {"FFE0", "20", "C010", "4"});
  total += 0x20;
  SimProcess sim;
  args[1] = sim.devicePath();
  const ClientRun run = runClient(args, sim.registryDir());
  ASSERT_TRUE(run.finished) << run.output;
  std::vector<std::string> added;
  for (const std::string &line : run.lines) {
    if (line.rfind("added ", 0) == 0) added.push_back(line);
  }
  std::vector<std::string> want(12, "added 0");
  want.push_back("added 3");
  EXPECT_EQ(joined(added), joined(want)) << run.output;
  EXPECT_EQ(run.lines.back(),
            "result 0 compared " + std::to_string(total) + " differing 0")
      << run.output;

  // An image without a byte ends the run before the port opens.
  const ClientRun empty =
      runClient({"bytes-flash", sim.devicePath()}, sim.registryDir());
  ASSERT_TRUE(empty.finished) << empty.output;
  EXPECT_EQ(
      joined(folded(empty.lines, {"check"})),
      joined({"run", "image (image in memory)", "begun 0", "refused 10 0 0 0",
              "ended 0 9", "status Vandrel_internal 9",
              "status VandrelFlashImage 9", "result 9 compared 0 differing 0"}))
      << empty.output;
}

}  // namespace
