// SPDX-License-Identifier: MIT
// The words of vandrel check: the wirings it tries and the options that
// describe them, what it says about a device that does not open, its
// verdict for each combination of findings, and the lines it reads back
// from a registry to try the other wirings of.
#include "core/wiring_check.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>
#include <tuple>

#include "core/board_registry.h"
#include "core/statuses.h"
#include "registry_lines.h"
#include "support/temp_dir.h"

namespace {

using namespace vandrel::cli;

LineOptions modemLines() {
  LineOptions lines;
  lines.kind = LineKind::kModem;
  return lines;
}

LineOptions gpioLines() {
  LineOptions lines;
  lines.kind = LineKind::kGpio;
  lines.chip = "/dev/gpiochip0";
  lines.resetLine = "17";
  lines.testLine = "MCU_TEST";
  lines.resetActiveLow = true;
  return lines;
}

LineOptions socketLines() {
  LineOptions lines;
  lines.kind = LineKind::kSocket;
  lines.socketPath = "/run/lines";
  return lines;
}

TEST(WiringVariants, AreTheSevenOthersFewestChangesFirst) {
  const std::vector<LineVariant> variants = otherVariants();
  ASSERT_EQ(variants.size(), 7u);
  std::set<std::tuple<bool, bool, bool>> distinct;
  int changes = 1;
  for (const LineVariant &v : variants) {
    EXPECT_FALSE(v == LineVariant{});
    distinct.insert({v.swap, v.invertReset, v.invertTest});
    const int count = v.swap + v.invertReset + v.invertTest;
    EXPECT_GE(count, changes) << describeVariant(v);
    changes = count;
  }
  EXPECT_EQ(distinct.size(), 7u);
}

// Each variant applied to a board's options gives the options of the board
// wired that way; applied twice it gives the options back.
TEST(WiringVariants, BecomeTheOptionsOfTheBoardWiredThatWay) {
  const struct {
    LineOptions lines;
    LineVariant variant;
    std::string options;
  } cases[] = {
      {modemLines(), {}, "--lines modem"},
      {modemLines(), {.swap = true}, "--lines modem --swap-lines"},
      {modemLines(),
       {.invertReset = true, .invertTest = true},
       "--lines modem --invert-reset --invert-test"},
      {gpioLines(),
       {.swap = true},
       "--lines gpio --chip /dev/gpiochip0 --reset-line MCU_TEST "
       "--test-line 17 --reset-active-low"},
      {gpioLines(),
       {.invertReset = true, .invertTest = true},
       "--lines gpio --chip /dev/gpiochip0 --reset-line 17 --test-line "
       "MCU_TEST --test-active-low"},
      {socketLines(), {.swap = true}, ""},
      {LineOptions{}, {.swap = true}, ""},
  };
  for (const auto &c : cases) {
    const LineOptions changed = applyVariant(c.lines, c.variant);
    EXPECT_EQ(lineOptionsText(changed), c.options);
    EXPECT_EQ(lineOptionsText(applyVariant(changed, c.variant)),
              lineOptionsText(c.lines));
  }
  EXPECT_EQ(describeVariant({.swap = true, .invertTest = true}),
            "reset and TEST swapped, TEST inverted");
  EXPECT_EQ(describeVariant({}), "the lines as given");
}

TEST(OpenAdvice, NamesTheGroupOrTheDevicesThatExist) {
  EXPECT_EQ(openAdvice("/dev/ttyUSB0", EACCES, "dialout", {}),
            "/dev/ttyUSB0 cannot be opened: permission denied; it belongs to "
            "the group dialout: add yourself with 'sudo usermod -aG dialout "
            "$USER' and log in again");
  EXPECT_EQ(openAdvice("/dev/ttyUSB0", EACCES, "root", {}),
            "/dev/ttyUSB0 cannot be opened: permission denied; run as a user "
            "who may open it, or give it a udev rule with a group of yours");
  EXPECT_EQ(
      openAdvice("/dev/ttyUSB1", ENOENT, "", {"/dev/ttyUSB0", "/dev/ttyACM0"}),
      "/dev/ttyUSB1 does not exist; serial devices that do: "
      "/dev/ttyUSB0, /dev/ttyACM0");
  EXPECT_EQ(openAdvice("/dev/ttyUSB1", ENOENT, "", {}),
            "/dev/ttyUSB1 does not exist, and no serial device does (is the "
            "adapter plugged in?)");
  EXPECT_EQ(
      openAdvice("/dev/ttyUSB0", EWOULDBLOCK, "", {}, "process 2417 (vandrel)"),
      "/dev/ttyUSB0 is in use by another job, process 2417 (vandrel); "
      "it was left alone (an open would move its lines): check again "
      "when that job has ended");
  EXPECT_EQ(openAdvice("/dev/x", EBUSY, "", {}),
            "/dev/x cannot be opened: Device or resource busy");
  EXPECT_EQ(openProblem(EPERM), OpenProblem::kPermission);
  EXPECT_EQ(openProblem(ENXIO), OpenProblem::kMissing);
  EXPECT_EQ(openProblem(0), OpenProblem::kNone);
}

CheckFindings reached(int stage) {
  CheckFindings f;
  f.device = "/dev/ttyX";
  f.lines = modemLines();
  f.portOpened = stage >= 1;
  f.linesDriven = stage >= 2;
  return f;
}

struct VerdictCase {
  std::string name;
  CheckFindings findings;
  int exitCode;
  std::string finalLine;
};

std::vector<VerdictCase> verdictCases() {
  std::vector<VerdictCase> cases;
  {
    CheckFindings f = reached(0);
    f.openError = EACCES;
    f.group = "dialout";
    cases.push_back({"Permission", f, 24,
                     "vandrel: check failed: /dev/ttyX cannot be opened: "
                     "permission denied; it belongs to the group dialout: "
                     "add yourself with 'sudo usermod -aG dialout $USER' and "
                     "log in again"});
  }
  {
    CheckFindings f = reached(0);
    f.libraryMessage =
        "Serial port /dev/ttyX is in use by another job - Resource "
        "temporarily unavailable(11)";
    cases.push_back({"PortBusy", f, 24,
                     "vandrel: check failed: the library could not open "
                     "/dev/ttyX: Serial port /dev/ttyX is in use by another "
                     "job - Resource temporarily unavailable(11)"});
  }
  {
    CheckFindings f = reached(1);
    f.libraryMessage = "the serial port has no modem control lines";
    cases.push_back({"NoLines", f, 18,
                     "vandrel: check failed: reset and TEST cannot be driven: "
                     "the serial port has no modem control lines"});
  }
  {
    CheckFindings f = reached(1);
    f.lines = LineOptions{};
    f.libraryMessage = "### can't find Halvex";
    cases.push_back({"NoLineService", f, 18,
                     "vandrel: check failed: reset and TEST cannot be driven: "
                     "### can't find Halvex; the registry does not say how "
                     "they are wired: describe them with --lines modem, gpio "
                     "or socket, or write a registry with 'vandrel setup'"});
  }
  {
    CheckFindings f = reached(2);
    f.loaderAnswered = true;
    f.application = AppAnswer::kAnswered;
    cases.push_back({"AllGood", f, 0,
                     "vandrel: check passed: /dev/ttyX opens, reset and TEST "
                     "move and the loader answers; the application answers "
                     "its calibration byte"});
  }
  {
    CheckFindings f = reached(2);
    f.loaderAnswered = true;
    f.application = AppAnswer::kSilent;
    cases.push_back({"ErasedMcu", f, 0,
                     "vandrel: check passed: /dev/ttyX opens, reset and TEST "
                     "move and the loader answers; no application answered "
                     "the calibration byte after a reset (the flash may hold "
                     "none yet)"});
  }
  {
    CheckFindings f = reached(2);
    f.variantsTried = true;
    f.workingVariants = {{.swap = true}, {.swap = true, .invertTest = true}};
    f.application = AppAnswer::kOtherByte;
    cases.push_back(
        {"TwoWiringsWork", f, kExitCheckWiring,
         "vandrel: check failed: the loader answers only with other line "
         "options: --lines modem --swap-lines; or --lines modem --invert-test "
         "--swap-lines; the application answered the calibration byte with "
         "another byte than 0xDB (is it this MCU's firmware?)"});
  }
  {
    CheckFindings f = reached(2);
    f.lines = socketLines();
    f.variantsTried = true;
    f.workingVariants = {{.invertReset = true}};
    f.application = AppAnswer::kAnswered;
    cases.push_back({"SocketWiring", f, kExitCheckWiring,
                     "vandrel: check failed: the loader answers only with "
                     "other line options: with reset inverted (the line "
                     "service or the board has the lines that way); the "
                     "application answers its calibration byte"});
  }
  {
    CheckFindings f = reached(2);
    f.variantsTried = true;
    f.application = AppAnswer::kAnswered;
    cases.push_back({"LoaderDoesNotStart", f, 11,
                     "vandrel: check failed: the loader never answered on "
                     "/dev/ttyX, with any wiring of reset and TEST, but the "
                     "application answers after a reset, so the serial line "
                     "and reset work: check the TEST pin's wiring and that "
                     "the MCU's loader can start (an image that set the key "
                     "at 0xFFDE to 0xAA55 has disabled it for good)"});
  }
  {
    CheckFindings f = reached(2);
    f.lines = LineOptions{};
    f.application = AppAnswer::kSilent;
    cases.push_back({"NothingAnswersWiringUnknown", f, 11,
                     "vandrel: check failed: the loader never answered on "
                     "/dev/ttyX, and no application answered after a reset: "
                     "check TX to the MCU's loader receive pin, RX from its "
                     "loader transmit pin, ground and the MCU's power (the "
                     "lines' wiring is not known, so no other was tried)"});
  }
  return cases;
}

TEST(CheckVerdict, EachFindingHasItsLineAndExitCode) {
  for (const VerdictCase &c : verdictCases()) {
    SCOPED_TRACE(c.name);
    const CheckVerdict verdict = checkVerdict(c.findings);
    EXPECT_EQ(verdict.finalLine, c.finalLine);
    EXPECT_EQ(verdict.exitCode, c.exitCode);
    EXPECT_EQ(verdict.passed, c.exitCode == 0);
  }
}

// The lines that `vandrel setup` writes are the lines the check reads back.
TEST(ReadLineOptions, ReadsBackWhatTheRegistryWriterWrote) {
  LineOptions swappedModem = modemLines();
  swappedModem.swapLines = true;
  swappedModem.invertTest = true;
  LineOptions gpio = gpioLines();
  gpio.testActiveLow = true;
  for (const LineOptions &lines : {modemLines(), swappedModem, gpio}) {
    const vandrel::test::TempDir dir("vandrel-lines");
    ASSERT_FALSE(dir.path().empty());
    BoardOptions board;
    board.lines = lines;
    ASSERT_EQ(writeRegistry(dir.path(), registryFiles(board), false), "");
    const LineOptions read = readLineOptions(dir.path());
    EXPECT_EQ(lineOptionsText(read), lineOptionsText(lines));
  }
  const vandrel::test::TempDir dir("vandrel-lines");
  BoardOptions board;
  board.lines = socketLines();
  ASSERT_EQ(writeRegistry(dir.path(), registryFiles(board), false), "");
  const LineOptions read = readLineOptions(dir.path());
  ASSERT_EQ(read.kind, LineKind::kSocket);
  EXPECT_EQ(read.socketPath, "/run/lines");
  EXPECT_FALSE(readLineOptions("/nonexistent/registry").kind.has_value());
}

}  // namespace
