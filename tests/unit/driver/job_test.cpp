// SPDX-License-Identifier: MIT
// The flash job's registration functions and the state machine's own rules:
// what a step logs, reports, advances and closes, apart from the operations
// it calls (those run against the simulator in the end-to-end tests).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Vandrel.h"
#include "driver/log.h"
#include "serial/serial_port.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace {

using vandrel::test::LogCapture;
using vandrel::test::TempDir;

std::string check(const std::string &function, const std::string &text) {
  return function + ": " + text;
}

// Each test starts with the recorder installed as the run's callbacks (as a
// run of the entry would leave them) and a scratch directory of its own.
class Job : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.empty());
    gSerialPortFileDescriptor = 0;
  }

  std::string writeFile(const std::string &name, const std::string &text) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path) << text;
    return path;
  }

  // A descriptor number that is certainly not open.
  static int closedDescriptor() {
    const int fd = open("/dev/null", O_RDONLY);
    close(fd);
    return fd;
  }

  LogCapture recorder_;
  TempDir temp_{"vandrel-job"};
  const std::string &dir_ = temp_.path();
};

TEST_F(Job, EnsureValidOpenableFileTakesOnlyReadableRegularFiles) {
  const std::string file = writeFile("image.txt", "q\n");
  const std::string link = dir_ + "/link.txt";
  ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
  const std::string dangling = dir_ + "/dangling.txt";
  ASSERT_EQ(symlink((dir_ + "/gone").c_str(), dangling.c_str()), 0);
  // Opening a FIFO for reading would block until a writer came: it must be
  // refused on its type alone.
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  struct Case {
    std::string path;
    int expected;
  };
  const Case cases[] = {{file, 1},
                        {link, 1},
                        {dir_, 0},
                        {"/dev/null", 0},
                        {fifo, 0},
                        {dangling, 0},
                        {dir_ + "/missing.txt", 0}};
  for (const Case &c : cases) {
    EXPECT_EQ(ensureValidOpenableFile(c.path.c_str()), c.expected) << c.path;
  }
  EXPECT_TRUE(recorder_.trail().empty()) << "it logs nothing";
}

TEST_F(Job, RegisterFilenameStoresAndReportsTheOutcome) {
  const std::string file = writeFile("image.txt", "q\n");
  ASSERT_EQ(registerFilename(file.c_str()), 1);
  EXPECT_STREQ(applicationFilename, file.c_str());

  // A refused path stays stored, so a shorter one must not leave a tail of
  // the longer name behind it.
  const std::string shortDir = "/tmp";
  EXPECT_EQ(registerFilename(shortDir.c_str()), 0);
  EXPECT_EQ(registerFilename("/dev/null"), 0);
  EXPECT_STREQ(applicationFilename, "/dev/null");
  for (size_t i = strlen("/dev/null"); i < sizeof applicationFilename; ++i) {
    ASSERT_EQ(applicationFilename[i], '\0') << "at " << i;
  }
  EXPECT_EQ(
      recorder_.trail(),
      (std::vector<std::string>{"Using Application File: \"" + file + "\"\n",
                                "Can't open file \"/tmp\" - Exiting.\n",
                                "Can't open file \"/dev/null\" - Exiting.\n"}));
}

TEST_F(Job, RegisterFilenameRefusesNamesWithoutRoomForTheTerminator) {
  const std::string kept = writeFile("image.txt", "q\n");
  ASSERT_EQ(registerFilename(kept.c_str()), 1);
  recorder_.clearMessages();

  // 200 characters would fill the buffer with no terminator; 201 do not fit.
  EXPECT_EQ(registerFilename(std::string(200, 'a').c_str()), 0);
  EXPECT_EQ(registerFilename(std::string(201, 'a').c_str()), 0);
  EXPECT_STREQ(applicationFilename, kept.c_str());
  EXPECT_EQ(recorder_.trail(),
            (std::vector<std::string>{
                check("registerFilename",
                      "strlen(name) < sizeof(applicationFilename)"),
                check("registerFilename",
                      "strlen(name) <= sizeof(applicationFilename)")}));

  // The longest name that fits, 199 characters, names a real file.
  const std::string longest = dir_ + "/" + std::string(198 - dir_.size(), 'b');
  ASSERT_EQ(longest.size(), 199u);
  std::ofstream(longest) << "q\n";
  EXPECT_EQ(registerFilename(longest.c_str()), 1);
  EXPECT_STREQ(applicationFilename, longest.c_str());
}

TEST_F(Job, RegisterDevicePathCutsTo199Characters) {
  const std::string longPath = "/dev/" + std::string(245, 'x');
  ASSERT_EQ(longPath.size(), 250u);
  EXPECT_EQ(registerDevicePath(longPath.c_str()), 1);
  EXPECT_EQ(std::string(gSerialPortPath), longPath.substr(0, 199));

  EXPECT_EQ(registerDevicePath("/dev/ttyS0"), 1);
  EXPECT_STREQ(gSerialPortPath, "/dev/ttyS0");
  EXPECT_TRUE(recorder_.trail().empty());
}

TEST_F(Job, InitRestartsTheJobAndTheSectionIndexOnly) {
  gState = kStateCalibrateDco;
  chunkIdx = 10;
  gSerialPortFileDescriptor = 42;
  registerDevicePath("/dev/kept");
  bslMachineInit();
  EXPECT_EQ(gState, kStateOpenPort);
  EXPECT_EQ(chunkIdx, -1);
  EXPECT_EQ(gSerialPortFileDescriptor, 42);
  EXPECT_STREQ(gSerialPortPath, "/dev/kept");
  gSerialPortFileDescriptor = 0;
}

TEST_F(Job, AStateOutsideTheTableRunsNothingAndEndsTheJob) {
  // An open descriptor in place: the step must not close it either.
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  for (int state : {-1, kStateDone + 1, 254}) {
    recorder_.clearMessages();
    gState = state;
    gSerialPortFileDescriptor = pipeFds[0];
    EXPECT_EQ(bslMachineTaskStep(), kStatusUnexpected) << state;
    EXPECT_EQ(gState, state);
    EXPECT_TRUE(recorder_.progress().empty());
    EXPECT_EQ(recorder_.trail(),
              std::vector<std::string>{
                  check("bslMachineTaskStep",
                        "gState >= kStateOpenPort && gState <= kStateDone")});
  }
  EXPECT_NE(fcntl(pipeFds[0], F_GETFD), -1) << "the descriptor was closed";
  gSerialPortFileDescriptor = 0;
  close(pipeFds[0]);
  close(pipeFds[1]);
}

TEST_F(Job, AnUnopenablePortEndsTheJobAtStateZero) {
  ASSERT_EQ(
      registerFilename(writeFile("image.txt", "@F000\n01 02\nq\n").c_str()), 1);
  recorder_.clearMessages();
  const std::string missing = dir_ + "/cu.mcu-bsl0";
  registerDevicePath(missing.c_str());
  bslMachineInit();
  EXPECT_EQ(bslMachineTaskStep(), kStatusNoPort);
  EXPECT_EQ(gState, kStateOpenPort);
  EXPECT_EQ(gSerialPortFileDescriptor, -1);
  EXPECT_TRUE(recorder_.progress().empty());
  EXPECT_EQ(recorder_.trail(), (std::vector<std::string>{
                                   "Finding serial port...",
                                   "Error opening serial port " + missing +
                                       " - No such file or directory(2).\n"}));
  gSerialPortFileDescriptor = 0;
}

// An image that cannot be written whole is refused before the port opens:
// the transfer's own status and check where the transfer would refuse it,
// and a check of the step's own in every case.
struct RefusedImage {
  const char *name;
  std::string text;
  int status;
  // "function|text" for a check, any other message as it is, in order.
  std::vector<std::string> checks;
};

void PrintTo(const RefusedImage &c, std::ostream *out) { *out << c.name; }

std::string elevenSections() {
  std::string text;
  for (int i = 0; i < 11; ++i) {
    char head[16];
    snprintf(head, sizeof head, "@%04X\n", 0xF000 + i * 0x100);
    text += std::string(head) + "01 02\n";
  }
  return text + "q\n";
}

std::string fiftyValues() {
  std::string line;
  for (int i = 0; i < 50; ++i) line += "AB ";
  return line;
}

const std::string kReaderRefused =
    "bslMachineTaskStep|imageStatus == kStatusSuccess";

class JobImageCheck : public Job,
                      public testing::WithParamInterface<RefusedImage> {};

TEST_P(JobImageCheck, RefusesTheImageBeforeThePortOpens) {
  const RefusedImage &c = GetParam();
  const std::string image = writeFile("image.txt", c.text);
  registerFilename(image.c_str());
  // A device that would open: only the image may stop the job.
  registerDevicePath("/dev/null");
  chunks[0] = ImageChunk{0x1234, 6, nullptr};
  recorder_.clearMessages();
  bslMachineInit();
  EXPECT_EQ(bslMachineTaskStep(), c.status);
  EXPECT_EQ(gState, kStateOpenPort);
  EXPECT_EQ(gSerialPortFileDescriptor, 0) << "the port was opened";
  EXPECT_TRUE(recorder_.progress().empty());
  std::vector<std::string> expected;
  for (const std::string &entry : c.checks) {
    const size_t bar = entry.find('|');
    expected.push_back(bar == std::string::npos ? entry
                                                : check(entry.substr(0, bar),
                                                        entry.substr(bar + 1)));
  }
  EXPECT_EQ(recorder_.trail(), expected);
  // The look at the image leaves the exported table and index as they were.
  EXPECT_EQ(chunkIdx, -1);
  EXPECT_EQ(chunks[0].address, 0x1234u);
  EXPECT_EQ(chunks[0].length, 6u);
  chunks[0] = ImageChunk{};
}

INSTANTIATE_TEST_SUITE_P(
    Images, JobImageCheck,
    testing::Values(
        RefusedImage{"LineTooLong",
                     "@F000\n" + std::string(255, '0') + "\nq\n",
                     kStatusBadLength,
                     {kReaderRefused}},
        RefusedImage{
            "FiftyValues",
            "@F000\n" + fiftyValues() + "\nq\n",
            kStatusBadLength,
            {"transferMSP430TXTFile|len < sizeof(data)", kReaderRefused}},
        RefusedImage{
            "EleventhSection",
            elevenSections(),
            kStatusUnexpected,
            {"transferMSP430TXTFile|chunkIdx<NUMELS(chunks)", kReaderRefused}},
        RefusedImage{"DataBeforeTheFirstSection",
                     "01 02\n@F000\n03 04\nq\n",
                     kStatusUnexpected,
                     {"Image refused: line 1: \"01\" is data before the first "
                      "\"@\" line\n",
                      "transferMSP430TXTFile|section_ >= 0", kReaderRefused}},
        // A typo refuses the file, naming its line and what stood there.
        RefusedImage{
            "LetterForADigit",
            "@F000\n01 02\nB2 4O\nq\n",
            kStatusUnexpected,
            {"Image refused: line 3: \"4O\" is not a hex byte value "
             "(one or two hex digits)\n",
             "transferMSP430TXTFile|isHexNumber(word)", kReaderRefused}},
        RefusedImage{"IntelHex",
                     ":10010000214601360121470136007EFE09D2190140\n"
                     ":00000001FF\n",
                     kStatusUnexpected,
                     {"Image refused: line 1: "
                      "\":10010000214601360121470136007EFE09D2190\" is neither "
                      "an address line (\"@\" and 1 to 4 hex digits), a data "
                      "line nor the closing \"q\"\n",
                      "transferMSP430TXTFile|isBlank(line[0]) || "
                      "isHexDigit(line[0])",
                      kReaderRefused}},
        // A copy in progress: everything but the closing line.
        RefusedImage{"NoClosingLine",
                     "@F000\n01 02\n03 04\n",
                     kStatusUnexpected,
                     {"Image refused: the file ends after line 3 without its "
                      "closing \"q\" line (a truncated or unfinished copy?)\n",
                      "transferMSP430TXTFile|closingLineSeen", kReaderRefused}},
        RefusedImage{"EmptyFile",
                     "",
                     kStatusUnexpected,
                     {"Image refused: the file is empty\n",
                      "transferMSP430TXTFile|closingLineSeen", kReaderRefused}},
        RefusedImage{"SectionsWithoutBytes",
                     "@F000\n@F100\nq\n",
                     kStatusNoImage,
                     {"bslMachineTaskStep|imageBytes != 0"}},
        RefusedImage{"SectionAboveTheAddressSpace",
                     "@F000\n01 02\n@10000\n03 04\nq\n",
                     kStatusUnexpected,
                     {"Image refused: line 3: \"@10000\" is not an address "
                      "line (\"@\" and 1 to 4 hex digits, 0000-FFFF)\n",
                      "transferMSP430TXTFile|isHexNumber(digits) && "
                      "digits.size() <= kMaxAddressDigits",
                      kReaderRefused}},
        RefusedImage{"LineRunsPastTheTop",
                     "@FFF0\n00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F "
                     "10 11\nq\n",
                     kStatusUnexpected,
                     {"bslMachineTaskStep|imageEnd <= kAddressSpaceEnd"}},
        RefusedImage{"SectionRunsOnPastTheTop",
                     "@FFFE\n01 02\n03 04\nq\n",
                     kStatusUnexpected,
                     {"bslMachineTaskStep|imageEnd <= kAddressSpaceEnd"}},
        RefusedImage{"SectionsOverlap",
                     "@F000\n01 02 03 04\n@F100\n05 06\n@F002\n03\nq\n",
                     kStatusUnexpected,
                     {"bslMachineTaskStep|!sectionsOverlap"}}),
    [](const auto &info) { return std::string(info.param.name); });

struct KeyImage {
  const char *name;
  std::string text;
  bool warned;
};

void PrintTo(const KeyImage &c, std::ostream *out) { *out << c.name; }

class JobKeyWarning : public Job,
                      public testing::WithParamInterface<KeyImage> {};

const std::string kKeyWarning =
    "Warning: the image sets the loader's key at 0xFFDE to 0xAA55: after the "
    "next reset the bootstrap loader no longer starts, and the MCU cannot be "
    "flashed this way again\n";

// An image that would disable the loader is flashed, but said so before the
// port opens, and so before the erase.
TEST_P(JobKeyWarning, ComesFirstForTheKeyThatDisablesTheLoader) {
  const KeyImage &c = GetParam();
  registerFilename(writeFile("image.txt", c.text).c_str());
  registerDevicePath((dir_ + "/no-port").c_str());
  recorder_.clearMessages();
  bslMachineInit();
  EXPECT_EQ(bslMachineTaskStep(), kStatusNoPort);
  const std::vector<std::string> &messages = recorder_.messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.front() == kKeyWarning, c.warned) << messages.front();
  EXPECT_EQ(std::count(messages.begin(), messages.end(), kKeyWarning),
            c.warned ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, JobKeyWarning,
    testing::Values(
        KeyImage{"AA55", "@FFDE\n55 AA\nq\n", true},
        KeyImage{"AA55InTwoSections", "@FFDE\n55\n@FFDF\nAA\nq\n", true},
        KeyImage{"AA55AmongTheVectors",
                 "@C000\n31 40\n@FFDC\n00 00 55 AA 00 C0\nq\n", true},
        KeyImage{"BytesSwapped", "@FFDE\nAA 55\nq\n", false},
        KeyImage{"LowByteOnly", "@FFDE\n55\nq\n", false},
        KeyImage{"KeepsFlash", "@FFDE\n00 00\nq\n", false},
        KeyImage{"NoKey", "@C000\n55 AA\nq\n", false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Job, AMissingImageIsRefusedBeforeThePortOpens) {
  // registerFilename refuses it, but a client driving the steps itself may
  // go on; the file may also have gone since it was registered.
  registerFilename((dir_ + "/gone.txt").c_str());
  registerDevicePath("/dev/null");
  recorder_.clearMessages();
  bslMachineInit();
  EXPECT_EQ(bslMachineTaskStep(), kStatusFileError);
  EXPECT_EQ(gSerialPortFileDescriptor, 0);
  EXPECT_EQ(recorder_.trail(),
            (std::vector<std::string>{
                check("transferMSP430TXTFile", "fh != NULL"),
                check("bslMachineTaskStep", "imageStatus == kStatusSuccess")}));
}

TEST_F(Job, TheFinalStateReportsOneHundredAndEnds) {
  gState = kStateDone;
  gSerialPortFileDescriptor = 0;  // no port was opened: nothing to close
  EXPECT_EQ(bslMachineTaskStep(), kStatusDone);
  EXPECT_EQ(gState, kStateDone);
  EXPECT_EQ(recorder_.progress(), std::vector<int>{100});
  EXPECT_TRUE(recorder_.trail().empty());
}

TEST_F(Job, AFailedCloseTurnsEvenTheFinishedJobIntoADeviceError) {
  // A pipe cannot be drained as a terminal: the close fails, and the step
  // must still let go of the descriptor, which nothing else would close.
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  gState = kStateDone;
  gSerialPortFileDescriptor = pipeFds[0];
  vandrel::serial::adoptPort(pipeFds[0]);
  EXPECT_EQ(bslMachineTaskStep(), kStatusDeviceError);
  EXPECT_EQ(recorder_.progress(), std::vector<int>{100});
  EXPECT_EQ(recorder_.trail(),
            (std::vector<std::string>{
                "Error waiting for drain - Inappropriate ioctl for "
                "device(25).\n",
                check("bslMachineTaskStep", "val == 0")}));
  EXPECT_EQ(fcntl(pipeFds[0], F_GETFD), -1) << "the descriptor stayed open";
  close(pipeFds[1]);
  gSerialPortFileDescriptor = 0;
}

TEST_F(Job, AFailedStateStillAdvancesAndReportsItsProgress) {
  // CalibrateDCO fails at once on a descriptor that is not open; the close
  // that ends the job then fails too and decides the status.
  gState = kStateCalibrateDco;
  gSerialPortFileDescriptor = closedDescriptor();
  vandrel::serial::adoptPort(gSerialPortFileDescriptor);
  EXPECT_EQ(bslMachineTaskStep(), kStatusDeviceError);
  EXPECT_EQ(gState, kStateDone);
  EXPECT_EQ(recorder_.progress(), std::vector<int>{99});
  ASSERT_EQ(recorder_.trail().size(), 6u);
  EXPECT_EQ(recorder_.trail()[0], "Calibrating DCO...");
  EXPECT_EQ(recorder_.trail()[1],
            "Error calling ioctl(..., NxSSNxSPEED, ...) - Bad file "
            "descriptor(9).\n");
  EXPECT_EQ(recorder_.trail()[2],
            check("CalibrateDCO", "status == kStatusSuccess"));
  EXPECT_EQ(recorder_.trail()[3],
            check("bslMachineTaskStep", "status == kStatusSuccess"));
  EXPECT_EQ(recorder_.trail()[4],
            "Error waiting for drain - Bad file descriptor(9).\n");
  EXPECT_EQ(recorder_.trail()[5], check("bslMachineTaskStep", "val == 0"));
  gSerialPortFileDescriptor = 0;
}

TEST_F(Job, AnImageWithoutBytesSendsNothingAndLeavesProgressToTheNextState) {
  registerFilename(writeFile("empty.txt", "@F000\nq\n").c_str());
  recorder_.clearMessages();
  bslMachineInit();
  gState = kStateSendApplication;
  // A pipe taken as the job's port; nothing may reach it.
  int pipeFds[2];
  ASSERT_EQ(pipe2(pipeFds, O_NONBLOCK), 0);
  gSerialPortFileDescriptor = pipeFds[1];
  vandrel::serial::adoptPort(pipeFds[1]);
  EXPECT_EQ(bslMachineTaskStep(), kStatusSuccess);
  EXPECT_EQ(gState, kStateLeaveBsl);
  EXPECT_TRUE(recorder_.progress().empty());
  EXPECT_EQ(recorder_.trail(), (std::vector<std::string>{
                                   "Sending Application...\n",
                                   "Total bytes to write: 0\n", "Success!\n"}));
  char byte = 0;
  EXPECT_EQ(read(pipeFds[0], &byte, 1), -1) << "a byte reached the port";
  gSerialPortFileDescriptor = 0;
  close(pipeFds[0]);
  close(pipeFds[1]);
}

TEST_F(Job, AStepWithoutAPortTouchesNoDescriptor) {
  // 0 before any open and -1 after a close or a failed open both say "no
  // port", and so does a descriptor that a caller put there itself: each
  // state that needs one fails where it stands, with one check. Descriptor 0
  // (stdin) and the caller's pipe must see nothing of it.
  int pipeFds[2];
  ASSERT_EQ(pipe2(pipeFds, O_NONBLOCK), 0);
  for (int fd : {0, -1, pipeFds[1]}) {
    for (int state = kStateEnterBsl; state < kStateDone; ++state) {
      recorder_.clearMessages();
      gState = state;
      gSerialPortFileDescriptor = fd;
      EXPECT_EQ(bslMachineTaskStep(), kStatusNoPort) << fd << " " << state;
      EXPECT_EQ(gState, state);
      EXPECT_EQ(gSerialPortFileDescriptor, fd);
      EXPECT_TRUE(recorder_.progress().empty());
      EXPECT_EQ(recorder_.trail(), std::vector<std::string>{check(
                                       "bslMachineTaskStep", "portOpen")});
    }
  }
  EXPECT_NE(fcntl(0, F_GETFD), -1) << "descriptor 0 was closed";
  EXPECT_NE(fcntl(pipeFds[1], F_GETFD), -1) << "the caller's pipe was closed";
  char byte = 0;
  EXPECT_EQ(read(pipeFds[0], &byte, 1), -1) << "a byte reached the pipe";
  close(pipeFds[0]);
  close(pipeFds[1]);
}

}  // namespace
