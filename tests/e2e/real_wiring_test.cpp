// The modem and gpiochip transports through the library's real code: the
// control-line stand-in (tests/support/stand_in/) plays the UART's modem lines
// on the simulator's pseudo-terminal and a GPIO chip, and turns them into the
// MCU's RST/NMI and TEST pins through the board's wiring. A wiring flashes only
// with the properties that describe it.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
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

struct Wiring {
  std::string name;
  std::string board;  // the stand-in's WIRING
  std::string transport;
  Properties properties;
};

void PrintTo(const Wiring &w, std::ostream *os) { *os << w.name; }

Properties standInSetting(const Wiring &w, const SimProcess &sim) {
  if (w.transport == "modem") {
    return {{"WIRING", w.board}, {"PORT", sim.devicePath()}};
  }
  return {{"WIRING", w.board},
          {"CHIP", kChip},
          {"LABEL", kChipLabel},
          {"NAMES", kLineNames}};
}

std::vector<Wiring> wirings() {
  return {
      // A 3.3 V USB-serial adapter wired straight needs no property at all.
      {"ModemStraight", "rst=dtr,test=rts", "modem", {}},
      {"ModemInverterOnReset",
       "rst=~dtr,test=rts",
       "modem",
       {{"invert-reset", "1"}}},
      {"ModemInverterOnTest",
       "rst=dtr,test=~rts",
       "modem",
       {{"invert-test", "1"}}},
      {"ModemInverterOnBoth",
       "rst=~dtr,test=~rts",
       "modem",
       {{"invert-reset", "1"}, {"invert-test", "1"}}},
      {"ModemSwapped",
       "rst=rts,test=dtr",
       "modem",
       {{"reset-line", "rts"}, {"test-line", "dtr"}}},
      // GPIOs wired straight: RST/NMI is active low, TEST active high.
      {"GpioStraightByPathAndOffset",
       "rst=gpio3,test=gpio5",
       "gpiochip",
       {{"chip", kChip},
        {"reset-line", "3"},
        {"test-line", "5"},
        {"reset-active-low", "1"}}},
      // An inverting transistor on either line.
      {"GpioInverterOnReset",
       "rst=~gpio3,test=gpio5",
       "gpiochip",
       {{"chip", kChip}, {"reset-line", "3"}, {"test-line", "5"}}},
      {"GpioInverterOnTest",
       "rst=gpio3,test=~gpio5",
       "gpiochip",
       {{"chip", kChip},
        {"reset-line", "3"},
        {"test-line", "5"},
        {"reset-active-low", "1"},
        {"test-active-low", "1"}}},
      // Through inverting drivers, found by chip label and line names.
      {"GpioInvertedByLabelAndName",
       "rst=~gpio3,test=~gpio5",
       "gpiochip",
       {{"chip", kChipLabel},
        {"reset-line", "MCU_RST"},
        {"test-line", "MCU_TEST"},
        {"test-active-low", "1"}}},
      {"GpioSwappedLines",
       "rst=gpio5,test=gpio3",
       "gpiochip",
       {{"chip", kChip},
        {"reset-line", "MCU_TEST"},
        {"test-line", "3"},
        {"reset-active-low", "1"}}},
  };
}

std::vector<std::string> peerImages() {
  std::vector<std::string> images;
  for (const char *file :
       {"BSL430.NET-Gb-S.txt", "MSP430-BSL-example-TI-TXT.txt",
        "MSP430-BSL-example-pwd.txt", "NP25-np25.txt", "NP34-PASS-01.txt",
        "NP34-np34-01.txt", "NP34-np34-01np.txt", "msptool-blinky.txt"}) {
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

class RealWiring : public testing::TestWithParam<Wiring> {
 protected:
  void SetUp() override { ASSERT_FALSE(scratch_.path().empty()); }
  TempDir scratch_{"vandrel-wiring"};
};

TEST_P(RealWiring, FlashesThePeerImagesWithTheMatchingProperties) {
  const Wiring &w = GetParam();
  const std::vector<std::string> images = peerImages();
  if (images.empty()) GTEST_SKIP() << "no peer images";
  SimProcess sim;
  describeLines(sim, w.transport, w.properties);
  for (const std::string &image : images) {
    SCOPED_TRACE(image);
    std::string error;
    const auto reference = readWithSrecCat(image, scratch_.path(), error);
    ASSERT_TRUE(reference) << error;
    ClientRecord run;
    {
      const LineStandIn standIn(sim, standInSetting(w, sim));
      run = runE2eClient({"--image", image, "--device", sim.devicePath()},
                         sim.registryDir());
    }
    ASSERT_EQ(run.status, 0) << run.dump();
    EXPECT_TRUE(run.checks().empty()) << run.dump();
    EXPECT_EQ(run.fdsAfter, run.fdsBefore) << run.dump();
    EXPECT_EQ(run.ttyRestored, true) << run.dump();
    EXPECT_TRUE(holdsImage(sim.dumpNow(), *reference));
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
        sim, standInSetting({m.name, m.board, m.transport, {}}, sim));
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
        OpenError{"GpioNoChipProperty",
                  "gpiochip",
                  {{"reset-line", "3"}, {"test-line", "5"}},
                  kGpioStandIn,
                  "the gpiochip transport needs a chip property: a path such "
                  "as /dev/gpiochip0, or a chip label"}),
    [](const testing::TestParamInfo<OpenError> &info) {
      return info.param.name;
    });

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
