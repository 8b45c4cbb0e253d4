// SPDX-License-Identifier: MIT
// The client refuses an image that does not lie in the board part's flash
// before any line moves, naming each range and what lives there; --part
// and the registry's part choose the map.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "support/cli_process.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"
#include "support/ti_txt_images.h"

namespace vandrel::test {
namespace {

constexpr int kExitUnexpected = 13;  // library status 3

struct PartRefusal {
  const char *name;
  std::vector<ImageSection> sections;
  std::vector<std::string> clientArgs;
  std::string registryPart;        // written into the simulator's registry
  std::vector<std::string> named;  // in the final line, in this order
};

void PrintTo(const PartRefusal &c, std::ostream *os) { *os << c.name; }

std::vector<uint8_t> vectors() {
  std::vector<uint8_t> v = patternBytes(32, 3);
  v[30] = 0x00;
  v[31] = 0xFE;
  return v;
}

std::vector<PartRefusal> refusals() {
  const ImageSection code{0xFE00, patternBytes(64, 2)};
  const ImageSection table{0xFFE0, vectors()};
  return {
      {"Watchdog",
       {{0x0120, {0x80, 0x5A}}, code, table},
       {},
       "",
       {"0x0120-0x0121: the watchdog control register"}},
      {"LoaderStackThenRam",
       {{0x0200, patternBytes(64, 4)}, code, table},
       {},
       "",
       {"0x0200-0x021F: the loader's stack and variables",
        "0x0220-0x023F: RAM, which a flash does not keep"}},
      {"LoaderRom",
       {{0x0FF0, patternBytes(16, 5)}, code, table},
       {},
       "",
       {"0x0FF0-0x0FFF: the loader's ROM"}},
      // A read-back of the whole address space, flashed back.
      {"WholeAddressSpace",
       {{0x0000, patternBytes(0x10000, 6)}},
       {},
       "",
       {"0x0000-0x000F: the special function registers",
        "0x0010-0x0052: the 8-bit peripheral registers",
        "0x0053-0x0053: the clock system's registers", "more ranges"}},
      // Main flash from 0xE000 on an F2330, by option or by registry.
      {"BelowAnF2330sFlashByOption",
       {{0xC000, patternBytes(16, 7)}, code, table},
       {"--part", "F2330"},
       "",
       {"flash of an F2330: 0xC000-0xC00F: not memory on an F2330"}},
      {"BelowAnF2330sFlashByRegistry",
       {{0xC000, patternBytes(16, 7)}, code, table},
       {},
       "F2330",
       {"0xC000-0xC00F: not memory on an F2330"}},
      {"UnknownPartInTheRegistry",
       {code, table},
       {},
       "F9999",
       {"the registry names the part \"F9999\""}},
  };
}

class CliPartRefusal : public testing::TestWithParam<PartRefusal> {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }
  TempDir temp_{"vandrel-cli-part"};
  const std::string &dir_ = temp_.path();
};

TEST_P(CliPartRefusal, MovesNoLineAndNamesTheRanges) {
  const PartRefusal &c = GetParam();
  const std::string image = dir_ + "/image.txt";
  ASSERT_TRUE(writeTiTxt(image, c.sections));
  SimProcess sim;
  if (!c.registryPart.empty()) {
    std::ofstream(sim.registryDir() + "/NxDeviceTree/arm-io/mcu0/part")
        << c.registryPart;
  }
  std::vector<std::string> args = {"--image", image, "--device",
                                   sim.devicePath()};
  args.insert(args.end(), c.clientArgs.begin(), c.clientArgs.end());
  CliProcess cli(args, sim.registryDir());
  const std::optional<int> exitCode = cli.finish(std::chrono::seconds(30));
  const std::string trace = sim.trace();
  const std::vector<uint8_t> flash = sim.stop();
  ASSERT_TRUE(exitCode) << cli.output();
  EXPECT_EQ(*exitCode, kExitUnexpected) << cli.output();
  size_t at = 0;
  for (const std::string &part : c.named) {
    at = cli.finalLine().find(part, at);
    ASSERT_NE(at, std::string::npos) << part << "\n" << cli.output();
  }
  EXPECT_NE(cli.finalLine().find("the MCU's flash was not touched"),
            std::string::npos)
      << cli.output();
  // Nothing on the lines or the wire, and the flash erased as it started.
  for (const char *event : {" line ", " rx ", "loader started"}) {
    EXPECT_EQ(trace.find(event), std::string::npos) << event << "\n" << trace;
  }
  ASSERT_EQ(flash.size(), 0x10000u);
  for (uint32_t a = 0x8000; a < 0x10000; ++a) {
    ASSERT_EQ(flash[a], 0xFF) << std::hex << a;
  }
}

INSTANTIATE_TEST_SUITE_P(Images, CliPartRefusal, testing::ValuesIn(refusals()),
                         [](const auto &info) {
                           return std::string(info.param.name);
                         });

TEST(CliPart, AnUnknownPartIsAUsageError) {
  CliProcess cli({"--part", "F9999", "--image", "/nonexistent"}, "");
  EXPECT_EQ(cli.finish(std::chrono::seconds(30)), 2) << cli.output();
  EXPECT_NE(cli.output().find("--part takes one of F2330, F2350, F2370"),
            std::string::npos)
      << cli.output();
}

}  // namespace
}  // namespace vandrel::test
