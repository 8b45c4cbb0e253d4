// SPDX-License-Identifier: MIT
// The job writes the image it read before the erase: a file replaced or cut
// short while the MCU is being erased (an editor saving, a copy in
// progress) changes nothing of what is written.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/e2e_run.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"
#include "support/ti_txt_images.h"

namespace {

using namespace vandrel::test;

enum class Change { kReplaced, kTruncated, kGarbage };

struct SwapCase {
  const char *name;
  Change change;
};

void PrintTo(const SwapCase &c, std::ostream *os) { *os << c.name; }

std::vector<uint8_t> withResetVector(std::vector<uint8_t> vectors) {
  vectors[30] = 0x00;
  vectors[31] = 0xC0;
  return vectors;
}

class ImageChangedDuringTheJob : public testing::TestWithParam<SwapCase> {};

TEST_P(ImageChangedDuringTheJob, WritesTheImageItSurveyed) {
  const SwapCase &c = GetParam();
  const TempDir temp("vandrel-swap");
  ASSERT_FALSE(temp.path().empty());
  const std::string image = temp.path() + "/fw.txt";
  const std::vector<ImageSection> first = {
      {0xC000, patternBytes(600, 1)},
      {0xFFE0, withResetVector(patternBytes(32, 2))}};
  ASSERT_TRUE(writeTiTxt(image, first));
  const std::string other = temp.path() + "/other.txt";
  ASSERT_TRUE(
      writeTiTxt(other, {{0xC000, patternBytes(600, 3)},
                         {0xFFE0, withResetVector(patternBytes(32, 4))}}));

  bool changed = false;
  const auto change = [&]() {
    switch (c.change) {
      case Change::kReplaced:
        // As an editor saves: a new file renamed over the old name.
        changed = std::rename(other.c_str(), image.c_str()) == 0;
        break;
      case Change::kTruncated:
        // As a copy in progress: the same file, cut inside a line.
        changed = truncate(image.c_str(), 700) == 0;
        break;
      case Change::kGarbage:
        changed = static_cast<bool>(std::ofstream(image, std::ios::trunc)
                                    << "not an image\n");
        break;
    }
  };

  // A slow erase, so that the file changes while the MCU is erased.
  SimProcess sim({"--realtime", "--flash-clock", "50000"});
  const ClientRecord run =
      runE2eClient({"--image", image, "--device", sim.devicePath()},
                   sim.registryDir(), 60, LogHook{"Mass Erasing...", change});
  const std::vector<uint8_t> flash = sim.stop();

  ASSERT_TRUE(changed);
  ASSERT_TRUE(run.finished) << run.dump();
  EXPECT_EQ(run.status, 0) << run.dump();
  EXPECT_EQ(run.count("Total bytes to write: 632\n"), 1) << run.dump();
  ASSERT_EQ(flash.size(), 0x10000u);
  for (const ImageSection &section : first) {
    for (size_t i = 0; i < section.bytes.size(); ++i) {
      ASSERT_EQ(flash[section.address + i], section.bytes[i])
          << "at 0x" << std::hex << section.address + i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ImageChangedDuringTheJob,
    testing::Values(SwapCase{"Replaced", Change::kReplaced},
                    SwapCase{"Truncated", Change::kTruncated},
                    SwapCase{"Garbage", Change::kGarbage}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
