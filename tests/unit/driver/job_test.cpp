// The flash job's registration functions and the state machine's own rules:
// what a step logs, reports, advances and closes, apart from the operations
// it calls (those run against the simulator in the end-to-end tests).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Vandrel.h"
#include "driver/log.h"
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
  gSerialPortFileDescriptor = 0;
  EXPECT_EQ(bslMachineTaskStep(), kStatusSuccess);
  EXPECT_EQ(gState, kStateLeaveBsl);
  EXPECT_TRUE(recorder_.progress().empty());
  EXPECT_EQ(recorder_.trail(), (std::vector<std::string>{
                                   "Sending Application...\n",
                                   "Total bytes to write: 0\n", "Success!\n"}));
}

}  // namespace
