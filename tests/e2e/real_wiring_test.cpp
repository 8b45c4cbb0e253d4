// The modem and gpiochip transports through the library's real code: the
// control-line stand-in (tests/support/stand_in/) plays the UART's modem lines
// on the simulator's pseudo-terminal and a GPIO chip, and turns them into the
// MCU's RST/NMI and TEST pins through the board's wiring. A wiring flashes only
// with the properties that describe it.
#include <fcntl.h>
#include <unistd.h>

#include <linux/serial.h>
#include <termios.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/port_lock.h"
#include "common/unique_fd.h"
#include "support/e2e_run.h"
#include "support/line_stand_in.h"
#include "support/paths.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"
#include "support/ti_txt_images.h"

namespace {

namespace fs = std::filesystem;
using namespace vandrel::test;
using Properties = std::map<std::string, std::string>;

// A path no machine here has: the stand-in answers for it. Below the number
// of chips the label lookup probes, so a label finds it too.
constexpr const char *kChip = "/dev/gpiochip250";
constexpr const char *kChipLabel = "vandrel-bench";
constexpr const char *kLineNames = "led,spare,uart-en,MCU_RST,x,MCU_TEST,y,z";

// A GPIO line as the request must ask for it: its offset, and its flags
// after "output" as the stand-in reports them.
struct RequestedLine {
  unsigned offset;
  std::string flags;
};

struct Wiring {
  std::string name;
  std::string board;  // the stand-in's WIRING
  std::string transport;
  Properties properties;
  // modem: the released state is not "both bits clear", so the port must
  // close with HUPCL off.
  bool closesWithoutHupcl = false;
  std::vector<RequestedLine> requested;  // gpiochip
};

void PrintTo(const Wiring &w, std::ostream *os) { *os << w.name; }

// The port is a UART on every wiring (its settings persist, its character
// format counts); the GPIO rows also get the chip.
Properties standInSetting(const Wiring &w, const SimProcess &sim) {
  if (w.transport == "modem") {
    return {{"WIRING", w.board}, {"PORT", sim.devicePath()}};
  }
  return {{"WIRING", w.board},
          {"PORT", sim.devicePath()},
          {"CHIP", kChip},
          {"LABEL", kChipLabel},
          {"NAMES", kLineNames}};
}

std::vector<Wiring> wirings() {
  const std::string pullUp = "active-low pull-up";
  const std::string pullDown = "pull-down";
  return {
      // A 3.3 V USB-serial adapter wired straight needs no property at all.
      // Its released TEST is RTS set, which HUPCL would clear.
      {"ModemStraight", "rst=dtr,test=rts", "modem", {}, true, {}},
      {"ModemInverterOnReset",
       "rst=~dtr,test=rts",
       "modem",
       {{"invert-reset", "1"}},
       true,
       {}},
      // Released is both bits clear: the only wiring HUPCL leaves alone.
      {"ModemInverterOnTest",
       "rst=dtr,test=~rts",
       "modem",
       {{"invert-test", "1"}},
       false,
       {}},
      {"ModemInverterOnBoth",
       "rst=~dtr,test=~rts",
       "modem",
       {{"invert-reset", "1"}, {"invert-test", "1"}},
       true,
       {}},
      {"ModemSwapped",
       "rst=rts,test=dtr",
       "modem",
       {{"reset-line", "rts"}, {"test-line", "dtr"}},
       true,
       {}},
      // GPIOs wired straight: RST/NMI is active low, TEST active high.
      {"GpioStraightByPathAndOffset",
       "rst=gpio3,test=gpio5",
       "gpiochip",
       {{"chip", kChip},
        {"reset-line", "3"},
        {"test-line", "5"},
        {"reset-active-low", "1"}},
       false,
       {{3, pullUp}, {5, pullDown}}},
      // A reset button on RST/NMI: the line only ever pulls it low.
      {"GpioStraightOpenDrainReset",
       "rst=gpio3,test=gpio5",
       "gpiochip",
       {{"chip", kChip},
        {"reset-line", "3"},
        {"test-line", "5"},
        {"reset-active-low", "1"},
        {"reset-open-drain", "1"}},
       false,
       {{3, "active-low open-drain pull-up"}, {5, pullDown}}},
      // An inverting transistor on either line.
      {"GpioInverterOnReset",
       "rst=~gpio3,test=gpio5",
       "gpiochip",
       {{"chip", kChip}, {"reset-line", "3"}, {"test-line", "5"}},
       false,
       {{3, pullDown}, {5, pullDown}}},
      {"GpioInverterOnTest",
       "rst=gpio3,test=~gpio5",
       "gpiochip",
       {{"chip", kChip},
        {"reset-line", "3"},
        {"test-line", "5"},
        {"reset-active-low", "1"},
        {"test-active-low", "1"}},
       false,
       {{3, pullUp}, {5, pullUp}}},
      // Through inverting drivers, found by chip label and line names.
      {"GpioInvertedByLabelAndName",
       "rst=~gpio3,test=~gpio5",
       "gpiochip",
       {{"chip", kChipLabel},
        {"reset-line", "MCU_RST"},
        {"test-line", "MCU_TEST"},
        {"test-active-low", "1"}},
       false,
       {{3, pullDown}, {5, pullUp}}},
      {"GpioSwappedLines",
       "rst=gpio5,test=gpio3",
       "gpiochip",
       {{"chip", kChip},
        {"reset-line", "MCU_TEST"},
        {"test-line", "3"},
        {"reset-active-low", "1"}},
       false,
       {{5, pullUp}, {3, pullDown}}},
  };
}

const Wiring &wiringNamed(const std::string &name) {
  static const std::vector<Wiring> all = wirings();
  return *std::find_if(all.begin(), all.end(),
                       [&](const Wiring &w) { return w.name == name; });
}

// NP34-np34-01np.txt is left out: it writes information segment A, which a
// job refuses unless told (calibration_keeping_test and the image tests
// flash it so); the wiring is what is tested here.
std::vector<std::string> peerImages() {
  std::vector<std::string> images;
  for (const char *file :
       {"BSL430.NET-Gb-S.txt", "MSP430-BSL-example-TI-TXT.txt",
        "MSP430-BSL-example-pwd.txt", "NP25-np25.txt", "NP34-PASS-01.txt",
        "NP34-np34-01.txt", "msptool-blinky.txt"}) {
    const std::string path = std::string(kPeerImagesDir) + "/" + file;
    if (fs::exists(path)) images.push_back(path);
  }
  return images;
}

// Every byte the image gives, in flash, at its address.
testing::AssertionResult holdsImage(const std::vector<uint8_t> &flash,
                                    const ReferenceImage &reference) {
  if (flash.size() != 0x10000) {
    return testing::AssertionFailure() << "no flash dump";
  }
  for (uint32_t a = 0x1000; a < 0x10000; ++a) {
    if (reference.defined[a] && flash[a] != reference.bytes[a]) {
      return testing::AssertionFailure()
             << "byte at " << a << " is " << int{flash[a]} << ", the image has "
             << int{reference.bytes[a]};
    }
  }
  return testing::AssertionSuccess();
}

// The pins and what runs on the MCU at the end of the simulator's trace.
struct McuAfterJob {
  int reset = -1;  // 1: held
  int test = -1;   // 1: high
  std::string running;
};

McuAfterJob mcuAfterJob(const std::string &trace) {
  McuAfterJob after;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    const std::string event =
        line.substr(std::min(line.find(' ') + 1, line.size()));
    if (event.rfind("line reset ", 0) == 0 && event.size() == 12) {
      after.reset = event[11] - '0';
    } else if (event.rfind("line test ", 0) == 0 && event.size() == 11) {
      after.test = event[10] - '0';
    } else if (event == "mcu held in reset" ||
               event.rfind("loader started", 0) == 0 ||
               event.rfind("application started", 0) == 0) {
      after.running = event.substr(0, event.find(" ("));
    }
  }
  return after;
}

// After the job and every close: reset released, TEST low, and the new
// firmware running.
testing::AssertionResult applicationRunsAfterTheJob(const std::string &trace) {
  const McuAfterJob after = mcuAfterJob(trace);
  if (after.reset == 0 && after.test == 0 &&
      after.running == "application started") {
    return testing::AssertionSuccess();
  }
  return testing::AssertionFailure()
         << "reset " << after.reset << ", TEST " << after.test << ", "
         << (after.running.empty() ? "nothing" : after.running)
         << " last; trace tail:\n"
         << trace.substr(trace.size() > 1500 ? trace.size() - 1500 : 0);
}

bool sameSettings(const struct termios &a, const struct termios &b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag &&
         a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetospeed(&a) == cfgetospeed(&b);
}

bool reportHas(const std::vector<std::string> &report,
               const std::string &line) {
  return std::find(report.begin(), report.end(), line) != report.end();
}

std::string joined(const std::vector<std::string> &lines) {
  std::string text;
  for (const std::string &line : lines) text += line + "\n";
  return text;
}

class RealWiring : public testing::TestWithParam<Wiring> {
 protected:
  void SetUp() override { ASSERT_FALSE(scratch_.path().empty()); }
  TempDir scratch_{"vandrel-wiring"};
};

// Each run starts from a port as a USB-serial driver gives it (HUPCL on) and
// ends, after the last close, with the new firmware running.
TEST_P(RealWiring, FlashesThePeerImagesWithTheMatchingProperties) {
  const Wiring &w = GetParam();
  const std::vector<std::string> images = peerImages();
  if (images.empty()) GTEST_SKIP() << "no peer images";
  SimProcess sim;
  describeLines(sim, w.transport, w.properties);
  const std::string tty = scratch_.path() + "/tty";
  const std::string report = scratch_.path() + "/report";
  Properties setting = standInSetting(w, sim);
  setting["TTY"] = tty;
  setting["REPORT"] = report;
  for (const std::string &image : images) {
    SCOPED_TRACE(image);
    std::string error;
    const auto reference = readWithSrecCat(image, scratch_.path(), error);
    ASSERT_TRUE(reference) << error;
    const struct termios before = usbSerialDefaults();
    ASSERT_TRUE(writeStandInTty(tty, before));
    fs::remove(report);
    ClientRecord run;
    {
      const LineStandIn standIn(sim, setting);
      run = runE2eClient({"--image", image, "--device", sim.devicePath()},
                         sim.registryDir());
    }
    ASSERT_EQ(run.status, 0) << run.dump();
    EXPECT_TRUE(run.checks().empty()) << run.dump();
    EXPECT_EQ(run.fdsAfter, run.fdsBefore) << run.dump();
    EXPECT_TRUE(holdsImage(sim.dumpNow(), *reference));
    EXPECT_TRUE(applicationRunsAfterTheJob(sim.trace()));

    // The port's own settings come back, less HUPCL where the close needs
    // it off; the port keeps -hupcl afterwards.
    struct termios expected = before;
    if (w.closesWithoutHupcl) expected.c_cflag &= ~HUPCL;
    const auto after = readStandInTty(tty);
    ASSERT_TRUE(after);
    EXPECT_TRUE(sameSettings(*after, expected))
        << joined(standInReport(report));
    EXPECT_EQ(run.ttyDiffs, w.closesWithoutHupcl
                                ? std::vector<std::string>{"c_cflag"}
                                : std::vector<std::string>{})
        << run.dump();

    const std::vector<std::string> lines = standInReport(report);
    for (const RequestedLine &line : w.requested) {
      const std::string offset = std::to_string(line.offset);
      EXPECT_TRUE(reportHas(lines, "gpio line " + offset +
                                       " requested output " + line.flags +
                                       " value 0"))
          << joined(lines);
      const bool up = line.flags.find("pull-up") != std::string::npos;
      EXPECT_TRUE(reportHas(lines, "gpio line " + offset + " released " +
                                       (up ? "pulled up" : "pulled down")))
          << joined(lines);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Wirings, RealWiring, testing::ValuesIn(wirings()),
                         [](const testing::TestParamInfo<Wiring> &info) {
                           return info.param.name;
                         });

// A small image with a reset vector, so that a job that gets through the
// loader also completes its calibration.
std::string writeSmallImage(const std::string &dir) {
  std::vector<uint8_t> bytes = patternBytes(64, 7);
  bytes[62] = 0x00;
  bytes[63] = 0x80;
  const std::string path = dir + "/small.txt";
  EXPECT_TRUE(writeTiTxt(path, {{0xFFC0, bytes}}));
  return path;
}

struct Mismatch {
  std::string name;
  std::string board;
  std::string transport;
  Properties properties;
};

void PrintTo(const Mismatch &m, std::ostream *os) { *os << m.name; }

class MismatchedWiring : public testing::TestWithParam<Mismatch> {
 protected:
  void SetUp() override { ASSERT_FALSE(scratch_.path().empty()); }
  TempDir scratch_{"vandrel-wiring"};
};

// The lines move, but not as the board needs: the loader never starts, and
// the job ends with the status its silence gives, never success.
TEST_P(MismatchedWiring, EndsWithTheLoadersSilence) {
  const Mismatch &m = GetParam();
  const std::string image = writeSmallImage(scratch_.path());
  SimProcess sim;
  describeLines(sim, m.transport, m.properties);
  ClientRecord run;
  {
    const LineStandIn standIn(
        sim,
        standInSetting({m.name, m.board, m.transport, {}, false, {}}, sim));
    run = runE2eClient({"--image", image, "--device", sim.devicePath()},
                       sim.registryDir());
  }
  EXPECT_EQ(run.status, 1) << run.dump();
  EXPECT_EQ(run.fdsAfter, run.fdsBefore) << run.dump();
  EXPECT_EQ(run.ttyRestored, true) << run.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MismatchedWiring,
    testing::Values(
        Mismatch{
            "InverterOnTestNotDescribed", "rst=dtr,test=~rts", "modem", {}},
        Mismatch{"InverterDescribedButAbsent",
                 "rst=dtr,test=rts",
                 "modem",
                 {{"invert-reset", "1"}}},
        Mismatch{"SwappedLinesNotDescribed", "rst=rts,test=dtr", "modem", {}},
        Mismatch{"ActiveLowResetNotDescribed",
                 "rst=gpio3,test=gpio5",
                 "gpiochip",
                 {{"chip", kChip}, {"reset-line", "3"}, {"test-line", "5"}}}),
    [](const testing::TestParamInfo<Mismatch> &info) {
      return info.param.name;
    });

class ForeignPortSettings : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override { ASSERT_FALSE(scratch_.path().empty()); }
  TempDir scratch_{"vandrel-wiring"};
};

// A port that another program left at mark parity, two stop bits, hardware
// and software flow control: a USB-serial driver keeps all of it for the
// next open. The job still talks 8E1, its adapter does not take RTS over,
// and the port gets its settings back at close.
TEST_P(ForeignPortSettings, FlashBitExactAndGetTheirSettingsBack) {
  const Wiring &w = wiringNamed(GetParam());
  const std::string image = writeSmallImage(scratch_.path());
  std::string error;
  const auto reference = readWithSrecCat(image, scratch_.path(), error);
  ASSERT_TRUE(reference) << error;
  constexpr tcflag_t kForeignControl = PARODD | CMSPAR | CSTOPB | CRTSCTS;
  struct termios before = usbSerialDefaults();
  before.c_cflag |= PARENB | kForeignControl;
  before.c_iflag |= IXOFF;
  const std::string tty = scratch_.path() + "/tty";
  const std::string report = scratch_.path() + "/report";
  ASSERT_TRUE(writeStandInTty(tty, before));
  SimProcess sim;
  describeLines(sim, w.transport, w.properties);
  Properties setting = standInSetting(w, sim);
  setting["TTY"] = tty;
  setting["REPORT"] = report;
  ClientRecord run;
  {
    const LineStandIn standIn(sim, setting);
    run = runE2eClient({"--image", image, "--device", sim.devicePath()},
                       sim.registryDir());
  }
  ASSERT_EQ(run.status, 0) << run.dump();
  EXPECT_TRUE(holdsImage(sim.dumpNow(), *reference));
  const std::vector<std::string> lines = standInReport(report);
  const auto applied = std::find_if(
      lines.begin(), lines.end(),
      [](const std::string &l) { return l.rfind("tty set ", 0) == 0; });
  ASSERT_NE(applied, lines.end()) << joined(lines);
  EXPECT_EQ(*applied, "tty set CS8 PARENB HUPCL") << joined(lines);

  struct termios expected = before;
  if (w.closesWithoutHupcl) expected.c_cflag &= ~HUPCL;
  const auto after = readStandInTty(tty);
  ASSERT_TRUE(after);
  EXPECT_TRUE(sameSettings(*after, expected)) << joined(lines);
}

INSTANTIATE_TEST_SUITE_P(Wirings, ForeignPortSettings,
                         testing::Values("ModemStraight",
                                         "GpioStraightByPathAndOffset"),
                         [](const testing::TestParamInfo<std::string> &info) {
                           return info.param;
                         });

struct LatencyCase {
  std::string name;
  int flagsBefore;        // the driver's serial flags when the job starts
  int refusal;            // errno of a refused TIOCSSERIAL, or 0
  Properties properties;  // of the modem service, on a straight adapter
  int status;             // of the job
  std::string logged;     // a line the job must log, or empty
};

void PrintTo(const LatencyCase &c, std::ostream *os) { *os << c.name; }

class ReadLatency : public testing::TestWithParam<LatencyCase> {
 protected:
  void SetUp() override { ASSERT_FALSE(scratch_.path().empty()); }
  TempDir scratch_{"vandrel-wiring"};
};

// A USB-serial driver keeps its low-latency flag until the adapter is
// unplugged: the job leaves the flag as it found it, on success and on a
// failed open alike.
TEST_P(ReadLatency, ComesBackAsTheJobFoundIt) {
  const LatencyCase &c = GetParam();
  const std::string serial = scratch_.path() + "/serial";
  {
    std::ofstream out(serial);
    out << c.flagsBefore << "\n";
  }
  SimProcess sim;
  describeLines(sim, "modem", c.properties);
  Properties setting = standInSetting(wiringNamed("ModemStraight"), sim);
  setting["SERIAL"] = serial;
  if (c.refusal != 0) setting["SERIAL_REFUSE"] = std::to_string(c.refusal);
  ClientRecord run;
  {
    const LineStandIn standIn(sim, setting);
    run = runE2eClient({"--image", writeSmallImage(scratch_.path()), "--device",
                        sim.devicePath()},
                       sim.registryDir());
  }
  EXPECT_EQ(run.status, c.status) << run.dump();
  if (!c.logged.empty()) {
    std::string line = c.logged;
    if (const size_t at = line.find("DEVICE"); at != std::string::npos) {
      line.replace(at, 6, sim.devicePath());
    }
    EXPECT_EQ(run.count(line), 1) << run.dump();
  }
  std::ifstream in(serial);
  int flagsAfter = -1;
  in >> flagsAfter;
  EXPECT_EQ(flagsAfter, c.flagsBefore);
  EXPECT_EQ(run.fdsAfter, run.fdsBefore) << run.dump();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadLatency,
    testing::Values(
        LatencyCase{"OffBeforeOffAfter", 0, 0, {}, 0, ""},
        LatencyCase{"OnBeforeStaysOn", ASYNC_LOW_LATENCY, 0, {}, 0, ""},
        // Other flags are the driver's and stay as they were.
        LatencyCase{"OtherFlagsUntouched", ASYNC_SPD_HI, 0, {}, 0, ""},
        // A non-root user on some drivers: said, and the job goes on.
        LatencyCase{"RefusedWithEperm",
                    0,
                    EPERM,
                    {},
                    0,
                    "Error setting read latency DEVICE - Operation not "
                    "permitted(1).\n"},
        LatencyCase{"OtherRefusalFailsTheOpen",
                    0,
                    EIO,
                    {},
                    14,
                    "Error setting read latency DEVICE - Input/output "
                    "error(5).\n"},
        // The open fails after the flag was set.
        LatencyCase{"FailedOpenPutsItBack",
                    0,
                    0,
                    {{"invert-test", "yes"}},
                    14,
                    "### can't open Halvex: -22\n"}),
    [](const testing::TestParamInfo<LatencyCase> &info) {
      return info.param.name;
    });

struct OpenError {
  std::string name;
  std::string transport;
  Properties properties;
  Properties standIn;  // its setting; empty: no stand-in at all
  std::string reason;  // the line logged before the library's own
};

void PrintTo(const OpenError &e, std::ostream *os) { *os << e.name; }

class LinesThatCannotOpen : public testing::TestWithParam<OpenError> {
 protected:
  void SetUp() override { ASSERT_FALSE(scratch_.path().empty()); }
  TempDir scratch_{"vandrel-wiring"};
};

// The port opens, the lines do not: the reason in words, then the library's
// fixed message, status 14 and nothing left open.
TEST_P(LinesThatCannotOpen, SayWhyBeforeTheFixedMessage) {
  const OpenError &e = GetParam();
  SimProcess sim;
  describeLines(sim, e.transport, e.properties);
  ClientRecord run;
  {
    std::optional<LineStandIn> standIn;
    if (!e.standIn.empty()) {
      Properties setting = e.standIn;
      if (setting.count("PORT") != 0) setting["PORT"] = sim.devicePath();
      standIn.emplace(sim, setting);
    }
    run = runE2eClient({"--image", writeSmallImage(scratch_.path()), "--device",
                        sim.devicePath()},
                       sim.registryDir());
  }
  EXPECT_EQ(run.status, 14) << run.dump();
  const auto fixed =
      std::find_if(run.logs.begin(), run.logs.end(), [](const std::string &l) {
        return l.rfind("### can't open Halvex: ", 0) == 0;
      });
  ASSERT_NE(fixed, run.logs.end()) << run.dump();
  ASSERT_NE(fixed, run.logs.begin());
  EXPECT_EQ(*(fixed - 1), e.reason + ".\n") << run.dump();
  EXPECT_EQ(run.fdsAfter, run.fdsBefore) << run.dump();
  EXPECT_EQ(run.ttyRestored, true) << run.dump();
}

const Properties kGpioStandIn = {{"CHIP", kChip},
                                 {"LABEL", kChipLabel},
                                 {"NAMES", kLineNames},
                                 {"WIRING", "rst=gpio3,test=gpio5"}};

Properties with(Properties base, const Properties &more) {
  for (const auto &[k, v] : more) base[k] = v;
  return base;
}

const std::string kReadme = std::string(kSourceDir) + "/README.md";

const Properties kGpioLines = {
    {"chip", kChip}, {"reset-line", "3"}, {"test-line", "5"}};

INSTANTIATE_TEST_SUITE_P(
    Cases, LinesThatCannotOpen,
    testing::Values(
        OpenError{"SocketPathMissing",
                  "socket",
                  {{"socket", "/nonexistent/lines.sock"}},
                  {},
                  "the line service socket /nonexistent/lines.sock does not "
                  "exist"},
        OpenError{"PtyWithoutModemLines",
                  "modem",
                  {},
                  {},
                  "the serial port has no modem control lines to drive reset "
                  "and TEST (Inappropriate ioctl for device); a "
                  "pseudo-terminal or a plain file has none: use the UART's "
                  "own device or another transport"},
        OpenError{"ModemBadInvertValue",
                  "modem",
                  {{"invert-test", "yes"}},
                  {{"PORT", ""}, {"WIRING", "rst=dtr,test=rts"}},
                  "the control-line property invert-test is \"yes\"; it must "
                  "be \"0\" or \"1\""},
        OpenError{"ModemBadLineName",
                  "modem",
                  {{"reset-line", "cts"}},
                  {{"PORT", ""}, {"WIRING", "rst=dtr,test=rts"}},
                  "the control-line property reset-line is \"cts\"; it must "
                  "be \"dtr\" or \"rts\""},
        OpenError{"ModemOneLineForBoth",
                  "modem",
                  {{"test-line", "dtr"}},
                  {{"PORT", ""}, {"WIRING", "rst=dtr,test=rts"}},
                  "the control-line properties reset-line and test-line both "
                  "name dtr; they must name different lines"},
        OpenError{"GpioBusyLine", "gpiochip", kGpioLines,
                  with(kGpioStandIn, {{"BUSY", "3=heartbeat-led"}}),
                  "GPIO line 3 (\"MCU_RST\") of /dev/gpiochip250 is busy: "
                  "held by \"heartbeat-led\""},
        OpenError{"GpioMissingChip", "gpiochip",
                  with(kGpioLines, {{"chip", "/dev/gpiochip251"}}),
                  kGpioStandIn,
                  "the GPIO chip /dev/gpiochip251 does not exist"},
        OpenError{"GpioUnknownLabel", "gpiochip",
                  with(kGpioLines, {{"chip", "no-such-chip"}}), kGpioStandIn,
                  "no GPIO chip is labelled \"no-such-chip\""},
        OpenError{"GpioUnknownLineName", "gpiochip",
                  with(kGpioLines, {{"test-line", "MCU_TST"}}), kGpioStandIn,
                  "the GPIO chip /dev/gpiochip250 has no line named "
                  "\"MCU_TST\" (test-line)"},
        OpenError{"GpioOffsetBeyondTheChip", "gpiochip",
                  with(kGpioLines, {{"reset-line", "8"}}), kGpioStandIn,
                  "the GPIO chip /dev/gpiochip250 has 8 lines, so reset-line "
                  "8 is not one of them"},
        OpenError{"GpioBadActiveLowValue", "gpiochip",
                  with(kGpioLines, {{"reset-active-low", "true"}}),
                  kGpioStandIn,
                  "the control-line property reset-active-low is \"true\"; it "
                  "must be \"0\" or \"1\""},
        OpenError{"GpioChipNotACharacterDevice", "gpiochip",
                  with(kGpioLines, {{"chip", kReadme}}), kGpioStandIn,
                  std::string(kReadme) +
                      " is not a GPIO chip: it is not a character device"},
        OpenError{"GpioChipAnotherCharacterDevice", "gpiochip",
                  with(kGpioLines, {{"chip", "/dev/null"}}), kGpioStandIn,
                  "/dev/null is not a GPIO chip but a \"mem\" device, so it "
                  "is not opened"},
        OpenError{"GpioLabelOfTwoChips", "gpiochip",
                  with(kGpioLines, {{"chip", kChipLabel}}),
                  with(kGpioStandIn,
                       {{"OTHER_CHIPS", "/dev/gpiochip251=vandrel-bench"}}),
                  "the GPIO chip label \"vandrel-bench\" names both "
                  "/dev/gpiochip250 and /dev/gpiochip251; give the chip's "
                  "path instead"},
        OpenError{"GpioChipPathNotPermitted", "gpiochip", kGpioLines,
                  with(kGpioStandIn, {{"DENIED", kChip}}),
                  "cannot open the GPIO chip /dev/gpiochip250: Permission "
                  "denied (a user outside the group that owns it, often "
                  "gpio, may not)"},
        OpenError{"GpioChipLabelNotPermitted", "gpiochip",
                  with(kGpioLines, {{"chip", kChipLabel}}),
                  with(kGpioStandIn, {{"DENIED", kChip}}),
                  "no GPIO chip that could be opened is labelled "
                  "\"vandrel-bench\"; cannot open the GPIO chip "
                  "/dev/gpiochip250: Permission denied (a user outside the "
                  "group that owns it, often gpio, may not)"},
        OpenError{"GpioKernelWithoutV2", "gpiochip", kGpioLines,
                  with(kGpioStandIn, {{"V1_ONLY", "1"}}),
                  "cannot request GPIO line 3 of /dev/gpiochip250 and line 5: "
                  "this kernel lacks the GPIO character device's v2 interface "
                  "(Linux 5.10 and later), which the gpiochip transport needs"},
        OpenError{"GpioKernelWithoutV2ByName", "gpiochip",
                  with(kGpioLines, {{"test-line", "MCU_TEST"}}),
                  with(kGpioStandIn, {{"V1_ONLY", "1"}}),
                  "cannot look up the line named \"MCU_TEST\" (test-line) on "
                  "/dev/gpiochip250: this kernel lacks the GPIO character "
                  "device's v2 interface (Linux 5.10 and later), which the "
                  "gpiochip transport needs"},
        OpenError{"GpioOpenDrainResetThroughAnInverter", "gpiochip",
                  with(kGpioLines, {{"reset-open-drain", "1"}}), kGpioStandIn,
                  "reset-open-drain needs reset-active-low 1: an open-drain "
                  "line only pulls its pin low, so it must be wired straight "
                  "to RST/NMI"},
        OpenError{"GpioNoChipProperty",
                  "gpiochip",
                  {{"reset-line", "3"}, {"test-line", "5"}},
                  kGpioStandIn,
                  "the gpiochip transport needs a chip property: a path such "
                  "as /dev/gpiochip0, or a chip label"}),
    [](const testing::TestParamInfo<OpenError> &info) {
      return info.param.name;
    });

// A mistyped chip that names the serial port: opening it would raise its DTR
// and RTS, so it is refused before it is opened. The port is opened twice,
// by the test client (which holds it) and by the library; a third open would
// be the chip's.
TEST(ChipThatIsASerialPort, IsRefusedBeforeItIsOpened) {
  TempDir scratch("vandrel-wiring");
  ASSERT_FALSE(scratch.path().empty());
  SimProcess sim;
  describeLines(sim, "gpiochip",
                with(kGpioLines, {{"chip", sim.devicePath()}}));
  const std::string report = scratch.path() + "/report";
  ClientRecord run;
  {
    const LineStandIn standIn(
        sim,
        with(kGpioStandIn, {{"PORT", sim.devicePath()}, {"REPORT", report}}));
    run = runE2eClient({"--image", writeSmallImage(scratch.path()), "--device",
                        sim.devicePath()},
                       sim.registryDir());
  }
  EXPECT_EQ(run.status, 14) << run.dump();
  EXPECT_EQ(run.count(sim.devicePath() +
                      " is not a GPIO chip but a \"tty\" device, so it is "
                      "not opened.\n"),
            1)
      << run.dump();
  const std::vector<std::string> lines = standInReport(report);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "port open"), 2)
      << joined(lines);
}

// TIOCEXCL does not hold against root: only the port's lock keeps a second
// job from breaking into a transfer. The first job, paced at the line's real
// speed, is still writing when the second one starts.
TEST(OneJobPerPort, ASecondJobFailsAtOpenAndTheFirstFinishes) {
  if (geteuid() != 0) GTEST_SKIP() << "only root gets past TIOCEXCL";
  TempDir scratch("vandrel-wiring");
  ASSERT_FALSE(scratch.path().empty());
  const std::string image = scratch.path() + "/image.txt";
  std::vector<uint8_t> bytes = patternBytes(6 * 1024, 8);
  bytes[bytes.size() - 2] = 0x00;
  bytes[bytes.size() - 1] = 0x80;
  ASSERT_TRUE(writeTiTxt(image, {{0x10000 - 6 * 1024, bytes}}));
  std::string error;
  const auto reference = readWithSrecCat(image, scratch.path(), error);
  ASSERT_TRUE(reference) << error;

  SimProcess sim({"--realtime"});
  ClientRecord first;
  std::thread firstJob([&] {
    first = runE2eClient({"--image", image, "--device", sim.devicePath()},
                         sim.registryDir(), 120);
  });
  // Waits, bounded, until the first job holds the port.
  const vandrel::UniqueFd device(
      open(sim.devicePath().c_str(), O_PATH | O_CLOEXEC));
  std::string holder;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (holder.empty() && std::chrono::steady_clock::now() < deadline) {
    holder = vandrel::common::portLockHolder(device.get());
    if (holder.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  const ClientRecord second = runE2eClient(
      {"--image", image, "--device", sim.devicePath()}, sim.registryDir());
  firstJob.join();
  ASSERT_FALSE(holder.empty()) << "the first job never held the port";

  EXPECT_EQ(second.status, 14) << second.dump();
  const std::string inUse = "Serial port " + sim.devicePath() +
                            " is in use by another job, " + holder +
                            " - Resource temporarily unavailable(11).\n";
  EXPECT_EQ(second.count(inUse), 1) << second.dump();
  EXPECT_EQ(second.fdsAfter, second.fdsBefore) << second.dump();

  EXPECT_EQ(first.status, 0) << first.dump();
  EXPECT_TRUE(first.checks().empty()) << first.dump();
  EXPECT_TRUE(holdsImage(sim.stop(), *reference));
}

}  // namespace
