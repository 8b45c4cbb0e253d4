// SPDX-License-Identifier: MIT
// Every way a call of the entry ends, reached through a client process and
// the simulated MCU with a fault: the status, the trail of logged checks,
// the runs made, and what the call leaves behind.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/e2e_run.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"
#include "support/ti_txt_images.h"
#include "vandrel_config.h"

namespace {

namespace fs = std::filesystem;
using vandrel::test::TempDir;
using namespace vandrel::test;

enum class Image { kValid, kNone, kLongLine };
enum class Device { kSim, kMissing };

struct FailureCase {
  std::string name;
  std::vector<std::string> simArgs;
  int status;
  // "Function: check text", lowest level first, over the whole call.
  std::vector<std::string> checks;
  // Messages that must appear, in this order (others may come between).
  std::vector<std::string> logged = {};
  // Runs that reached the port ("Finding serial port...").
  int runs = 1;
  // The whole progress of the call, where it does not depend on the image.
  std::optional<std::vector<int>> progress = std::nullopt;
  Image image = Image::kValid;
  Device device = Device::kSim;
  bool removeMcuNode = false;
  bool callbacks = true;
  // The line went away: the trail below the job depends on when the host
  // noticed, so only its end is fixed, and no settings can be put back.
  bool lineLost = false;
};

void PrintTo(const FailureCase &c, std::ostream *os) { *os << c.name; }

const std::string kStep = "bslMachineTaskStep: status == kStatusSuccess";

std::vector<std::string> repeat(const std::vector<std::string> &lines,
                                int times) {
  std::vector<std::string> all;
  for (int i = 0; i < times; ++i)
    all.insert(all.end(), lines.begin(), lines.end());
  return all;
}

std::vector<FailureCase> failureCases() {
  const std::vector<std::string> nakedBlock = {
      "WaitForAck: readResponse[0] == 0x90",
      "SendData: status == kStatusSuccess"};
  // Three attempts, then two rounds of erasing the block's segment and
  // three attempts each.
  std::vector<std::string> healingNaks = repeat(nakedBlock, 9);
  healingNaks.push_back(kStep);
  return {
      {.name = "NoDevice",
       .simArgs = {},
       .status = 14,
       .checks = {},
       .logged = {"Finding serial port..."},
       .progress = std::vector<int>{},
       .device = Device::kMissing},
      {.name = "UnknownBoardHasNoImage",
       .simArgs = {"--board", "Q99XX"},
       .status = 9,
       .checks = {"Vandrel_internal: status"},
       .runs = 0,
       .progress = std::vector<int>{},
       .image = Image::kNone},
      {.name = "SilentLoader",
       .simArgs = {"--fault", "silent-loader"},
       .status = 1,
       .checks = {"EstablishSync: numBytes != 0",
                  "SendMessage: status == kStatusSuccess",
                  "refuseOldLoader: status == kStatusSuccess",
                  "keepCalibrationAndErase: status == kStatusSuccess", kStep},
       .logged = {"Mass Erasing...", "Port closed.\n"},
       .progress = std::vector<int>{1, 2, 3}},
      // The erase of main memory (erase segment, 0xA504) refused.
      {.name = "EraseRefused",
       .simArgs = {"--fault", "nak:16"},
       .status = 3,
       .checks = {"WaitForAck: readResponse[0] == 0x90",
                  "eraseSegmentCommand: status == kStatusSuccess",
                  "eraseForImage: status == kStatusSuccess",
                  "keepCalibrationAndErase: status == kStatusSuccess", kStep},
       .progress = std::vector<int>{1, 2, 3}},
      // A garbled answer to the read that confirms the password says
      // nothing about the password: the job ends, nothing erased.
      {.name = "BadChecksumWhileConfirmingThePassword",
       .simArgs = {"--fault", "bad-checksum:14"},
       .status = 6,
       .checks = {"ValidatePacket: LOBYTE(checksum) == inPacket[inPacketLen-2]",
                  "keepCalibrationAndErase: status == kStatusSuccess", kStep},
       .logged = {"the loader's answer to the password was lost or garbled; "
                  "nothing was erased by this job\n"},
       .progress = std::vector<int>{1, 2, 3}},
      // The part is checked before anything is erased.
      {.name = "WrongChipId",
       .simArgs = {"--chip-id", "1234"},
       .status = 7,
       .checks = {"checkPart: status == kStatusSuccess",
                  "keepCalibrationAndErase: status == kStatusSuccess", kStep},
       .logged = {"Mass Erasing...",
                  "the chip id is not 0xF237: another part is connected\n",
                  "Assertion Failed at bslMachineTaskStep()", "Port closed.\n"},
       .progress = std::vector<int>{1, 2, 3}},
      {.name = "WrongLoaderVersion",
       .simArgs = {"--bsl-version", "0201"},
       .status = 7,
       .checks = {"checkPart: status == kStatusSuccess",
                  "keepCalibrationAndErase: status == kStatusSuccess", kStep},
       .logged = {"Mass Erasing...",
                  "expected version 0x0202, but chip is version 0x0201\n"},
       .progress = std::vector<int>{1, 2, 3}},
      {.name = "LineRefusedWhileReleasing",
       .simArgs = {"--fault", "refuse-line:1"},
       .status = 8,
       .checks = {"ReleaseRts: status == kStatusSuccess",
                  "ReleaseLines: status == kStatusSuccess", kStep},
       .logged = {"### user client failed for 1, 0: 5\n"},
       .progress = std::vector<int>{1}},
      {.name = "LineRefusedWhileEnteringTheLoader",
       .simArgs = {"--fault", "refuse-line:6"},
       .status = 8,
       .checks = {"AssertRts: status == kStatusSuccess",
                  "EnterBslMode: status == kStatusSuccess", kStep},
       .logged = {"Entering BSL mode...",
                  "### user client failed for 1, 1: 5\n"},
       .progress = std::vector<int>{1, 2}},
      // Three refusals and then two rounds of erasing the block's segment
      // and writing it again, all refused.
      {.name = "BlockFailsThreeTimes",
       .simArgs = {"--fault", "nak:12"},
       .status = 8,
       .checks = healingNaks,
       .progress = std::vector<int>{1, 2, 3, 4, 5, 6, 7}},
      {.name = "BlockUnanswered",
       .simArgs = {"--fault", "silent:12:1"},
       .status = 255,
       .checks = {"WaitForAck: numBytes != 0",
                  "SendData: status == kStatusSuccess", kStep},
       .progress = std::vector<int>{1, 2, 3, 4, 5, 6, 7}},
      {.name = "TrashInEveryRun",
       .simArgs = {"--fault", "app-trash:3"},
       .status = 11,
       .checks = repeat({kStep}, 3),
       .logged = repeat({"got unrecognized trash\n", "Port closed.\n"}, 3),
       .runs = 3},
      {.name = "TrashOnceThenSuccess",
       .simArgs = {"--fault", "app-trash:1"},
       .status = 0,
       .checks = {kStep},
       .logged = {"got unrecognized trash\n", "Port closed.\n",
                  "Using Application File", "got a calibration byte\n",
                  "Port closed.\n"},
       .runs = 2},
      // Refused before the port opens: the MCU keeps its firmware.
      {.name = "LineTooLong",
       .simArgs = {},
       .status = 5,
       .checks = {"bslMachineTaskStep: imageStatus == kStatusSuccess"},
       .runs = 0,
       .progress = std::vector<int>{},
       .image = Image::kLongLine},
      {.name = "NoMcuNode",
       .simArgs = {},
       .status = 0,
       .checks = {},
       .logged = {"no entry from path!\n",
                  "Vandrel not supported on this platform. Exiting.\n"},
       .runs = 0,
       .progress = std::vector<int>{},
       .removeMcuNode = true},
      {.name = "SkipSwitch",
       .simArgs = {"--boot-args", "debug=1 skip_mcu_reflash"},
       .status = 0,
       .checks = {},
       .logged = {"Vandrel: skip_mcu_reflash boot-arg found! Exiting.\n"},
       .runs = 0,
       .progress = std::vector<int>{}},
      {.name = "SilentApplication",
       .simArgs = {"--fault", "app-silent"},
       .status = 1,
       .checks = {"CalibrateDCO: waited < kCalibrationWaitLimit", kStep},
       .logged = {"Calibrating DCO...", "Port closed.\n"}},
      {.name = "HangUpDuringTheTransfer",
       .simArgs = {"--fault", "hangup:1"},
       .status = 8,
       .checks = {kStep, "bslMachineTaskStep: val == 0"},
       .logged = {"Sending Application...\n",
                  "Error waiting for drain - Input/output error(5).\n"},
       .lineLost = true},
      {.name = "NoCallbacks",
       .simArgs = {},
       .status = 0,
       .checks = {},
       .runs = 0,
       .progress = std::vector<int>{},
       .callbacks = false},
  };
}

// True when `wanted` occurs in `logs` in this order; an entry matches a
// message that begins with it.
bool loggedInOrder(const std::vector<std::string> &logs,
                   const std::vector<std::string> &wanted,
                   std::string &missing) {
  auto at = logs.begin();
  for (const std::string &line : wanted) {
    at = std::find_if(at, logs.end(), [&](const std::string &logged) {
      return logged.rfind(line, 0) == 0;
    });
    if (at == logs.end()) {
      missing = line;
      return false;
    }
    ++at;
  }
  return true;
}

class FailurePath : public testing::TestWithParam<FailureCase> {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }
  TempDir temp_{"vandrel-fail"};
  const std::string &dir_ = temp_.path();
};

TEST_P(FailurePath, EndsWithItsStatusAndLeavesNothingBehind) {
  const FailureCase &c = GetParam();
  std::vector<std::string> clientArgs;
  if (c.image == Image::kValid) {
    // Two blocks (250 and 6 bytes), reset vector programmed.
    std::vector<uint8_t> bytes = patternBytes(256, 7);
    bytes[254] = 0x00;
    bytes[255] = 0xFF;
    ASSERT_TRUE(writeTiTxt(dir_ + "/image.txt", {{0xFF00, bytes}}));
    clientArgs = {"--image", dir_ + "/image.txt"};
  } else if (c.image == Image::kLongLine) {
    std::ofstream(dir_ + "/image.txt") << "@FF00\n"
                                       << std::string(255, '0') << "\nq\n";
    clientArgs = {"--image", dir_ + "/image.txt"};
  }
  if (!c.callbacks) clientArgs.push_back("--no-callbacks");

  SimProcess sim(c.simArgs);
  if (c.removeMcuNode) {
    fs::remove_all(fs::path(sim.registryDir()) / "NxDeviceTree/arm-io/mcu0");
  }
  const std::string device = c.device == Device::kSim
                                 ? sim.devicePath()
                                 : sim.dir() + "/no-such-device";
  clientArgs.insert(clientArgs.end(), {"--device", device});
  const ClientRecord run = runE2eClient(clientArgs, sim.registryDir());
  const std::string trace = sim.trace();
  sim.stop();

  ASSERT_TRUE(run.finished) << run.dump();
  ASSERT_EQ(run.exitCode, 0) << run.dump();
  EXPECT_EQ(run.status, c.status) << run.dump();
  const std::vector<std::string> checks = run.checks();
  if (c.lineLost) {
    ASSERT_GE(checks.size(), c.checks.size()) << run.dump();
    EXPECT_EQ(
        std::vector<std::string>(checks.end() - c.checks.size(), checks.end()),
        c.checks)
        << run.dump();
  } else {
    EXPECT_EQ(checks, c.checks) << run.dump();
  }
  std::string missing;
  EXPECT_TRUE(loggedInOrder(run.logs, c.logged, missing))
      << "not logged in order: \"" << missing << "\"\n"
      << run.dump();
  EXPECT_EQ(run.count("Finding serial port..."), c.runs);
  // A run that opened the port closed it once; the missing device never
  // opened, and a lost line cannot be closed cleanly.
  EXPECT_EQ(run.count("Port closed.\n"),
            c.device == Device::kSim && !c.lineLost ? c.runs : 0);
  if (c.progress) {
    EXPECT_EQ(run.progress, *c.progress);
  }
  EXPECT_TRUE(std::is_sorted(run.progress.begin(), run.progress.end()) ||
              c.runs > 1);
  EXPECT_EQ(
      std::count(run.stdoutLines.begin(), run.stdoutLines.end(),
                 std::string("libVandrel v") + vandrel::config::kBannerVersion),
      1)
      << run.dump();

  // Port closed, its settings back, the line connection gone: the client
  // holds exactly the descriptors it held before the call.
  EXPECT_EQ(run.fdsAfter, run.fdsBefore) << run.dump();
  EXPECT_TRUE(run.leakedTargets.empty());
  if (c.device == Device::kSim && !c.lineLost) {
    EXPECT_EQ(run.ttyRestored, true) << run.dump();
  } else if (c.device == Device::kMissing) {
    EXPECT_FALSE(run.ttyRestored.has_value());
  }
  EXPECT_FALSE(run.contextMismatch);
  if (c.runs == 0 && c.callbacks) {
    // The port was never opened: the simulator saw no line change and no
    // byte.
    for (const char *event : {" line reset ", " line test ", " rx "}) {
      EXPECT_EQ(trace.find(event), std::string::npos) << event << "\n" << trace;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FailurePath, testing::ValuesIn(failureCases()),
                         [](const testing::TestParamInfo<FailureCase> &info) {
                           return info.param.name;
                         });

}  // namespace
