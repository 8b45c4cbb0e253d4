// SPDX-License-Identifier: MIT
// The serial port on a real pseudo-terminal, with a line service behind the
// registry's VandrelIOCtrl entry. What a pty cannot be made to do (a failing
// drain, tcsetattr or write) comes from the fault seam of this program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Vandrel.h"
#include "host/line_service.h"
#include "serial/serial_port.h"
#include "support/line_service.h"
#include "support/log_capture.h"
#include "support/pty_pair.h"
#include "support/syscall_seam.h"
#include "support/temp_registry.h"

namespace {

namespace seam = vandrel::test::seam;

using namespace std::chrono_literals;
using vandrel::test::LineService;
using vandrel::test::PtyPair;
using vandrel::test::TempRegistry;

constexpr uint32_t kNoSuchHandle = 0x7777;

std::string errorText(int error) {
  return std::string(std::strerror(error)) + "(" + std::to_string(error) + ")";
}

// How many of this process's descriptors name `path`.
int openCount(const std::string &path) {
  namespace fs = std::filesystem;
  int count = 0;
  std::error_code error;
  for (const auto &entry : fs::directory_iterator("/proc/self/fd", error)) {
    std::error_code ignored;
    if (fs::read_symlink(entry.path(), ignored) == path) ++count;
  }
  return count;
}

// Opens `path` in a child that has given up CAP_SYS_ADMIN, which is what lets
// root past TIOCEXCL; returns the child's errno, or 0 when the open worked.
int openErrnoWithoutSysAdmin(const std::string &path) {
  const pid_t child = fork();
  if (child == 0) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0) _exit(200);
    data[CAP_SYS_ADMIN / 32].effective &= ~(1u << (CAP_SYS_ADMIN % 32));
    if (syscall(SYS_capset, &header, data) != 0) _exit(201);
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    _exit(fd >= 0 ? 0 : errno);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class SerialPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gUserClient = 0;
    registry_.writeLineService(lines_.socketPath());
    // A cooked slave at 19200, so that a restored port is told apart from
    // the pty's own default of 38400 and from the 9600 of the open.
    struct termios initial = pty_.slaveAttributes();
    cfsetspeed(&initial, B19200);
    ASSERT_TRUE(pty_.setSlaveAttributes(initial));
    before_ = pty_.slaveAttributes();
  }

  void TearDown() override {
    seam::disarmAll();
    if (fd_ >= 0) {
      // Close through the library so the user-client connection goes too.
      if (CloseSerialPort(fd_) != 0) close(fd_);
    }
    if (gUserClient != 0 && gUserClient != kNoSuchHandle) {
      vandrel::host::userClientClose(gUserClient);
    }
    gUserClient = 0;
  }

  int openPort() {
    fd_ = OpenSerialPort(pty_.slavePath().c_str());
    return fd_;
  }

  // Closes through the library and forgets the descriptor.
  int closePort() {
    const int result = CloseSerialPort(fd_);
    if (result == 0) fd_ = -1;
    return result;
  }

  // The raw, timed settings of the open, as the master sees them.
  void expectRawAt9600() {
    const struct termios seen = pty_.slaveAttributes();
    EXPECT_EQ(seen.c_lflag & (ECHO | ECHONL | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(seen.c_iflag & (IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR |
                              IGNCR | ICRNL | IXON),
              0u);
    EXPECT_EQ(seen.c_oflag & OPOST, 0u);
    EXPECT_EQ(seen.c_cc[VMIN], 0);
    EXPECT_EQ(seen.c_cc[VTIME], 20);
    EXPECT_EQ(seen.c_cflag & (CREAD | CLOCAL), tcflag_t{CREAD | CLOCAL});
    EXPECT_EQ(pty_.slaveSpeed(), 9600u);
  }

  void expectRestored() {
    const struct termios seen = pty_.slaveAttributes();
    EXPECT_EQ(seen.c_lflag, before_.c_lflag);
    EXPECT_EQ(seen.c_iflag, before_.c_iflag);
    EXPECT_EQ(seen.c_oflag, before_.c_oflag);
    EXPECT_EQ(seen.c_cc[VMIN], before_.c_cc[VMIN]);
    EXPECT_EQ(seen.c_cc[VTIME], before_.c_cc[VTIME]);
    EXPECT_EQ(pty_.slaveSpeed(), 19200u);
  }

  // A failed open: -1, exactly `expected` logged, no descriptor left on the
  // device, and the handle as it was.
  void expectOpenFails(const std::string &path,
                       const std::vector<std::string> &expected) {
    gUserClient = kNoSuchHandle;
    EXPECT_EQ(OpenSerialPort(path.c_str()), -1);
    EXPECT_EQ(log_.messages(), expected);
    EXPECT_EQ(openCount(path), 0);
    EXPECT_EQ(gUserClient, kNoSuchHandle);
    gUserClient = 0;
  }

  vandrel::test::LogCapture log_;
  TempRegistry registry_;
  LineService lines_;
  PtyPair pty_;
  struct termios before_ {};
  int fd_ = -1;
};

TEST_F(SerialPortTest, OpenConfiguresRawExclusiveBlocking9600AndConnects) {
  ASSERT_GE(openPort(), 0);
  EXPECT_TRUE(log_.messages().empty());
  expectRawAt9600();
  EXPECT_EQ(fcntl(fd_, F_GETFL) & O_NONBLOCK, 0);

  // The character format as applied: a pty drops PARENB and CSIZE after.
  {
    std::lock_guard lock(seam::capturedMutex);
    ASSERT_EQ(seam::lastAppliedFd, fd_);
    const struct termios &applied = seam::lastApplied;
    EXPECT_EQ(applied.c_cflag & CSIZE, tcflag_t{CS8});
    EXPECT_EQ(applied.c_cflag & (PARENB | PARODD | CSTOPB), tcflag_t{PARENB});
    EXPECT_EQ(applied.c_cflag & (CREAD | CLOCAL), tcflag_t{CREAD | CLOCAL});
    EXPECT_EQ(cfgetospeed(&applied), speed_t{B9600});
    EXPECT_EQ(cfgetispeed(&applied), speed_t{B9600});
  }

  int exclusive = 0;
  ASSERT_EQ(ioctl(fd_, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 1);
  EXPECT_EQ(openErrnoWithoutSysAdmin(pty_.slavePath()), EBUSY);

  EXPECT_NE(gUserClient, 0u);
  EXPECT_TRUE(lines_.waitForAccepted(1, 2s));
}

// A port that another program left in its own format (a USB-serial driver
// keeps it between opens) still talks 8E1 without flow control, and gets its
// format back at close.
TEST_F(SerialPortTest, OpenApplies8E1WithoutFlowControlWhateverThePortHeld) {
  constexpr tcflag_t kForeignControl = PARODD | CMSPAR | CSTOPB | CRTSCTS;
  constexpr tcflag_t kForeignInput = IXON | IXOFF | IXANY | INPCK | ISTRIP;
  struct termios initial = pty_.slaveAttributes();
  initial.c_cflag |= kForeignControl;
  initial.c_iflag |= kForeignInput;
  ASSERT_TRUE(pty_.setSlaveAttributes(initial));
  ASSERT_GE(openPort(), 0);
  {
    std::lock_guard lock(seam::capturedMutex);
    ASSERT_EQ(seam::lastAppliedFd, fd_);
    const struct termios &applied = seam::lastApplied;
    EXPECT_EQ(applied.c_cflag & (CSIZE | PARENB | kForeignControl),
              tcflag_t{CS8 | PARENB});
    EXPECT_EQ(applied.c_iflag & kForeignInput, 0u);
  }
  ASSERT_EQ(closePort(), 0);
  const struct termios after = pty_.slaveAttributes();
  EXPECT_EQ(after.c_cflag & kForeignControl, kForeignControl);
  EXPECT_EQ(after.c_iflag & kForeignInput, kForeignInput);
}

// Started with a standard descriptor closed, a caller's printf would reach
// whatever the open put there: neither the port nor the line service's
// connection may take it, and it is closed again afterwards.
TEST_F(SerialPortTest, OpenLeavesClosedStandardDescriptorsAlone) {
  for (const int standard : {0, 1, 2}) {
    SCOPED_TRACE(standard);
    const int saved = fcntl(standard, F_DUPFD_CLOEXEC, 3);
    ASSERT_GE(saved, 0);
    close(standard);
    const int fd = openPort();
    const bool stayedClosed = fcntl(standard, F_GETFD) == -1 && errno == EBADF;
    dup2(saved, standard);
    close(saved);
    ASSERT_GT(fd, 2);
    EXPECT_TRUE(stayedClosed);
    EXPECT_TRUE(lines_.waitForAccepted(standard + 1, 2s));
    ASSERT_EQ(closePort(), 0);
    EXPECT_TRUE(lines_.waitForEnded(standard + 1, 2s));
  }
}

TEST_F(SerialPortTest, CloseRestoresAttributesAndEndsTheConnection) {
  ASSERT_GE(openPort(), 0);
  ASSERT_TRUE(lines_.waitForAccepted(1, 2s));
  ASSERT_EQ(SetBaudRate(fd_, 38400), 0);

  EXPECT_EQ(closePort(), 0);
  EXPECT_TRUE(log_.messages().empty());
  expectRestored();
  EXPECT_EQ(gUserClient, 0u);
  EXPECT_TRUE(lines_.waitForEnded(1, 2s));
  EXPECT_EQ(openCount(pty_.slavePath()), 0);
}

// Exclusive use belongs to the tty, not to our descriptor: while another
// process holds the device (a terminal program, a second opener), it would
// outlive our close and refuse everyone else's open.
TEST_F(SerialPortTest, CloseAndAFailedOpenGiveUpExclusiveUse) {
  const int other = pty_.openSlave();
  ASSERT_GE(other, 0);
  ASSERT_GE(openPort(), 0);
  ASSERT_EQ(closePort(), 0);
  // The line service closes the connection it accepted on its own thread;
  // until it has, that descriptor would spoil the guess of the next one.
  ASSERT_TRUE(lines_.waitForEnded(1, 2s));
  int exclusive = -1;
  ASSERT_EQ(ioctl(other, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0);
  EXPECT_EQ(openErrnoWithoutSysAdmin(pty_.slavePath()), 0);

  const int next = dup(0);
  ASSERT_GE(next, 0);
  close(next);
  seam::arm(seam::tcsetattrArm, next, EIO);
  EXPECT_EQ(OpenSerialPort(pty_.slavePath().c_str()), -1);
  ASSERT_EQ(ioctl(other, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0);
  EXPECT_EQ(openErrnoWithoutSysAdmin(pty_.slavePath()), 0);
}

// Two jobs that opened the port at once: the one that loses the lock must
// leave the winner's port exactly as it is: its exclusive use, its settings.
TEST_F(SerialPortTest, AnOpenThatLosesTheLockLeavesThePortAsItWas) {
  const int winner = pty_.openSlave();
  ASSERT_GE(winner, 0);
  ASSERT_EQ(ioctl(winner, TIOCEXCL), 0);
  struct termios raw {};
  ASSERT_EQ(tcgetattr(winner, &raw), 0);
  cfmakeraw(&raw);
  ASSERT_EQ(tcsetattr(winner, TCSANOW, &raw), 0);
  struct termios before {};
  ASSERT_EQ(tcgetattr(winner, &before), 0);

  const int next = dup(0);
  ASSERT_GE(next, 0);
  close(next);
  seam::arm(seam::flockArm, next, EWOULDBLOCK);
  EXPECT_EQ(OpenSerialPort(pty_.slavePath().c_str()), -1);
  seam::disarmAll();

  int exclusive = -1;
  ASSERT_EQ(ioctl(winner, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 1) << "the winner's exclusive use was cleared";
  struct termios after {};
  ASSERT_EQ(tcgetattr(winner, &after), 0);
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0)
      << "the winner's settings changed";
  ASSERT_EQ(log_.messages().size(), 1u);
  EXPECT_EQ(
      log_.messages()[0].rfind(
          "Serial port " + pty_.slavePath() + " is in use by another job", 0),
      0u)
      << log_.messages()[0];
  ioctl(winner, TIOCNXCL);
  close(winner);
}

TEST_F(SerialPortTest, OpenFailsOnAMissingPath) {
  const std::string path = lines_.dir() + "/no-such-tty";
  expectOpenFails(path, {"Error opening serial port " + path + " - " +
                         errorText(ENOENT) + ".\n"});
}

TEST_F(SerialPortTest, OpenFailsOnANonTerminal) {
  const int devNullBefore = openCount("/dev/null");
  gUserClient = kNoSuchHandle;
  EXPECT_EQ(OpenSerialPort("/dev/null"), -1);
  EXPECT_EQ(log_.messages(),
            std::vector<std::string>{"Error setting TIOCEXCL on /dev/null - " +
                                     errorText(ENOTTY) + ".\n"});
  EXPECT_EQ(openCount("/dev/null"), devNullBefore);
  EXPECT_EQ(gUserClient, kNoSuchHandle);
}

TEST_F(SerialPortTest, OpenFailsWhenTheAttributesCannotBeApplied) {
  // The descriptor the open will get is the lowest free one.
  const int next = dup(0);
  ASSERT_GE(next, 0);
  close(next);
  seam::arm(seam::tcsetattrArm, next, EIO);
  expectOpenFails(pty_.slavePath(),
                  {"Error setting tty attributes " + pty_.slavePath() + " - " +
                   errorText(EIO) + ".\n"});
  EXPECT_EQ(lines_.connectionsAccepted(), 0);
}

TEST_F(SerialPortTest, OpenFailsWithoutTheLineService) {
  std::filesystem::remove_all(registry_.root() + "/NxService/VandrelIOCtrl");
  registry_.makeEntry("NxService/Other");
  expectOpenFails(pty_.slavePath(), {"### can't find Halvex\n"});
  // The raw settings were applied before the lookup; the failed open takes
  // them back, so the next open of the device works.
  expectRestored();
}

TEST_F(SerialPortTest, OpenFailsWhenTheLineServiceRefuses) {
  // A socket that is bound but never listens refuses every connection.
  const std::string refusing = lines_.dir() + "/refusing.sock";
  const vandrel::test::RefusingSocket listener(refusing);
  ASSERT_TRUE(listener.bound());
  registry_.writeProperty("NxService/VandrelIOCtrl", "socket", refusing);

  // The reason in words comes first; the fixed message stays the last line.
  expectOpenFails(
      pty_.slavePath(),
      {"nothing serves the line service socket " + refusing + ".\n",
       "### can't open Halvex: " + std::to_string(-ECONNREFUSED) + "\n"});
  expectRestored();
}

struct CloseFailure {
  const char *name;
  seam::Arm *arm;  // null: close descriptor -1 instead
  int error;
  const char *message;  // format with the error text
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const CloseFailure &c, std::ostream *out) { *out << c.name; }

class CloseFailureTest : public SerialPortTest,
                         public ::testing::WithParamInterface<CloseFailure> {};

TEST_P(CloseFailureTest, LeavesPortAndConnectionAsTheyWere) {
  const CloseFailure &row = GetParam();
  ASSERT_GE(openPort(), 0);
  ASSERT_TRUE(lines_.waitForAccepted(1, 2s));
  const uint32_t handle = gUserClient;
  log_.clearMessages();

  int closing = -1;
  if (row.arm != nullptr) {
    closing = fd_;
    seam::arm(*row.arm, fd_, row.error);
  }
  EXPECT_EQ(CloseSerialPort(closing), -1);
  // A descriptor that is not the port says so before the failed drain.
  std::vector<std::string> trail;
  if (row.arm == nullptr) trail.push_back("CloseSerialPort: portOwned(fd)");
  trail.push_back(std::string(row.message) + errorText(row.error) + ".\n");
  EXPECT_EQ(log_.trail(), trail);
  EXPECT_EQ(gUserClient, handle);
  expectRawAt9600();
  EXPECT_EQ(lines_.connectionsEnded(), 0);
  EXPECT_NE(fcntl(fd_, F_GETFD), -1) << "the descriptor must stay open";

  seam::disarmAll();
  EXPECT_EQ(closePort(), 0);
  expectRestored();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CloseFailureTest,
    ::testing::Values(CloseFailure{"BadDescriptor", nullptr, EBADF,
                                   "Error waiting for drain - "},
                      CloseFailure{"Drain", &seam::tcdrainArm, EIO,
                                   "Error waiting for drain - "},
                      CloseFailure{"Restore", &seam::tcsetattrArm, EIO,
                                   "Error resetting tty attributes - "}),
    [](const auto &info) { return std::string(info.param.name); });

class SetBaudRateTest : public SerialPortTest,
                        public ::testing::WithParamInterface<uint32_t> {};

TEST_P(SetBaudRateTest, ChangesTheLineSpeedUntilClose) {
  ASSERT_GE(openPort(), 0);
  EXPECT_EQ(SetBaudRate(fd_, GetParam()), 0);
  EXPECT_EQ(pty_.slaveSpeed(), GetParam());
  EXPECT_TRUE(log_.messages().empty());
  EXPECT_EQ(closePort(), 0);
  EXPECT_EQ(pty_.slaveSpeed(), 19200u);
}

INSTANTIATE_TEST_SUITE_P(Speeds, SetBaudRateTest,
                         ::testing::Values(1200u, 38400u, 250000u));

TEST_F(SerialPortTest, SetBaudRateLogsARefusedRequest) {
  // A pipe taken as the port has no line speed to set.
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  vandrel::serial::adoptPort(pipeFds[0]);
  EXPECT_EQ(SetBaudRate(pipeFds[0], 38400), -1);
  vandrel::serial::adoptPort(-1);
  close(pipeFds[0]);
  close(pipeFds[1]);
  EXPECT_EQ(
      log_.messages(),
      std::vector<std::string>{"Error calling ioctl(..., NxSSNxSPEED, ...) - " +
                               errorText(ENOTTY) + ".\n"});
}

TEST_F(SerialPortTest, ReadGathersBurstsThatComeInTime) {
  ASSERT_GE(openPort(), 0);
  ASSERT_TRUE(pty_.writeMaster("abc"));
  std::thread late([this] {
    std::this_thread::sleep_for(300ms);
    pty_.writeMaster("def");
  });
  uint8_t buffer[6] = {};
  const int got = BlockingRead(fd_, buffer, 6);
  late.join();
  EXPECT_EQ(got, 6);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), 6), "abcdef");
  EXPECT_TRUE(log_.messages().empty());
}

TEST_F(SerialPortTest, ReadReportsNothingWhenTheRestNeverComes) {
  ASSERT_GE(openPort(), 0);
  ASSERT_TRUE(pty_.writeMaster("abc"));
  uint8_t buffer[6] = {};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(BlockingRead(fd_, buffer, 6), 0);
  // The port's read timeout, not a failure, ended the read.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1500ms);
  EXPECT_TRUE(log_.messages().empty());
}

TEST_F(SerialPortTest, ReadTakesNoMoreThanAskedFor) {
  ASSERT_GE(openPort(), 0);
  ASSERT_TRUE(pty_.writeMaster("12345"));
  uint8_t buffer[8];
  std::memset(buffer, 0xEE, sizeof buffer);
  // Give the pty time to pass all five bytes to the slave side.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(BlockingRead(fd_, buffer, 3), 3);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), 3), "123");
  for (size_t i = 3; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], 0xEE);
  EXPECT_EQ(BlockingRead(fd_, buffer, 2), 2);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), 2), "45");
}

TEST_F(SerialPortTest, ReadEdgeCounts) {
  ASSERT_GE(openPort(), 0);
  uint8_t buffer[4] = {};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(BlockingRead(fd_, buffer, 0), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(BlockingRead(fd_, buffer, -1), -1);
  EXPECT_TRUE(log_.messages().empty());
  EXPECT_EQ(BlockingRead(-1, buffer, 4), -1);
  EXPECT_EQ(log_.trail(),
            std::vector<std::string>{"BlockingRead: portOwned(fd)"});
}

// Settings that another program put on the device (VMIN 1 waits for ever)
// and a caller's timer signals (with SA_RESTART, which restarts a tty read
// with its whole timeout) must not stretch a read: it still ends with 0 once
// its 2 s are up; and a byte that comes while signals keep arriving is read.
TEST_F(SerialPortTest, ReadKeepsItsBoundUnderForeignSettingsAndSignals) {
  ASSERT_GE(openPort(), 0);
  struct termios waitForever {};
  ASSERT_EQ(tcgetattr(fd_, &waitForever), 0);
  waitForever.c_cc[VMIN] = 1;
  waitForever.c_cc[VTIME] = 0;
  ASSERT_EQ(tcsetattr(fd_, TCSANOW, &waitForever), 0);

  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = [](int) {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
  itimerval every2ms{{0, 2000}, {0, 2000}};
  ASSERT_EQ(setitimer(ITIMER_REAL, &every2ms, nullptr), 0);

  uint8_t byte = 0;
  const auto start = std::chrono::steady_clock::now();
  const int silent = BlockingRead(fd_, &byte, 1);
  const auto waited = std::chrono::steady_clock::now() - start;
  std::thread late([this] {
    std::this_thread::sleep_for(300ms);
    pty_.writeMaster("Z");
  });
  const int answered = BlockingRead(fd_, &byte, 1);
  late.join();

  itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &previous, nullptr);
  EXPECT_EQ(silent, 0);
  EXPECT_GE(waited, 1900ms);
  EXPECT_LT(waited, 4s);
  EXPECT_EQ(answered, 1);
  EXPECT_EQ(byte, 'Z');
}

TEST_F(SerialPortTest, WriteSendsOneByteAtATime) {
  ASSERT_GE(openPort(), 0);
  const uint8_t bytes[10] = {0x80, 1, 2, 3, 4, 5, 6, 7, 8, 0xFF};
  // Armed to fail only after far more calls than bytes: it just counts.
  seam::arm(seam::writeArm, fd_, EIO, 1000);
  EXPECT_EQ(BlockingWrite(fd_, bytes, 10), 10);
  EXPECT_EQ(seam::writeArm.calls.load(), 10);
  EXPECT_EQ(pty_.readMaster(10, 1s),
            std::string(reinterpret_cast<const char *>(bytes), 10));
  EXPECT_EQ(pty_.readMaster(1, 50ms), "");
  EXPECT_TRUE(log_.messages().empty());
}

TEST_F(SerialPortTest, WriteStopsAtTheFirstFailedCall) {
  ASSERT_GE(openPort(), 0);
  const uint8_t bytes[10] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'};
  seam::arm(seam::writeArm, fd_, EIO, 3);
  EXPECT_EQ(BlockingWrite(fd_, bytes, 10), -1);
  EXPECT_EQ(seam::writeArm.calls.load(), 4);
  EXPECT_EQ(pty_.readMaster(10, 200ms), "abc");
  EXPECT_EQ(log_.trail(),
            std::vector<std::string>{"BlockingWrite: bytesWritten != -1"});
}

TEST_F(SerialPortTest, WriteOfNothingTouchesNothing) {
  ASSERT_GE(openPort(), 0);
  const uint8_t byte = 0x80;
  seam::arm(seam::writeArm, fd_, EIO, 1000);
  EXPECT_EQ(BlockingWrite(fd_, &byte, 0), 0);
  EXPECT_EQ(seam::writeArm.calls.load(), 0);
  EXPECT_EQ(pty_.readMaster(1, 200ms), "");
}

}  // namespace
