// SPDX-License-Identifier: MIT
// The entry's run policy on hosts described by a throw-away registry: when a
// run flashes at all, which image it picks and what it never asks.
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Vandrel.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/temp_registry.h"
#include "vandrel_config.h"

namespace {

namespace fs = std::filesystem;
using vandrel::test::LogCapture;
using vandrel::test::TempDir;
using vandrel::test::TempRegistry;

// The banner as the library has always spelled it: the project's version
// with two digits each, 1.11 as "libVandrel v01.11".
std::string expectedBanner() {
  int major = 0;
  int minor = 0;
  EXPECT_EQ(std::sscanf(vandrel::config::kVersion, "%d.%d", &major, &minor), 2);
  char banner[32];
  std::snprintf(banner, sizeof banner, "libVandrel v%02d.%02d\n", major, minor);
  return banner;
}

const std::string kStatusCheck = "Vandrel_internal: status";
const std::string kNoPlatformLine = "Regnet: root name:";

// Sentinels in the job's variables show what a run registered or opened.
void plantSentinels() {
  registerDevicePath("/sentinel/device");
  strcpy(applicationFilename, "/sentinel/image");
  gSerialPortFileDescriptor = 0;
}

class Entry : public testing::Test {
 protected:
  void SetUp() override {
    registry_.makeEntry("NxDeviceTree/arm-io/mcu0");
    registry_.writeBootArgs("");
    registry_.writeRootName("R57AP");
    registry_.writeBoardRev(3);
    plantSentinels();
    ASSERT_FALSE(dir_.empty());
    missingDevice_ = dir_ + "/cu.mcu-bsl0";
  }

  // Runs once with the recorder, capturing standard output (banner, probes).
  int runOnce(const char *imagePath, const char *devicePath) {
    recorder_.clear();
    testing::internal::CaptureStdout();
    const int status =
        Vandrel_internal(LogCapture::onProgress, LogCapture::onLog, imagePath,
                         devicePath, &recorder_);
    stdout_ = testing::internal::GetCapturedStdout();
    return status;
  }

  std::string writeImage() {
    const std::string path = dir_ + "/image.txt";
    std::ofstream(path) << "@F000\n01 02\nq\n";
    return path;
  }

  TempRegistry registry_;
  LogCapture recorder_{LogCapture::Install::kByCaller};
  std::string stdout_;
  TempDir temp_{"vandrel-entry"};
  const std::string &dir_ = temp_.path();
  std::string missingDevice_;
};

TEST_F(Entry, AHostWithoutTheMcuIsNotFlashedAndNotProbedFurther) {
  fs::remove_all(fs::path(registry_.root()) / "NxDeviceTree/arm-io/mcu0");
  recorder_.clear();
  testing::internal::CaptureStdout();
  const int status = Vandrel(LogCapture::onProgress, LogCapture::onLog, nullptr,
                             nullptr, &recorder_);
  stdout_ = testing::internal::GetCapturedStdout();

  EXPECT_EQ(status, kStatusSuccess);
  // Only the banner: neither the boot arguments nor the platform were read.
  EXPECT_EQ(stdout_, expectedBanner());
  // The folder it looked in is named, so that a misspelt VANDREL_REGISTRY
  // shows.
  EXPECT_EQ(recorder_.trail(),
            (std::vector<std::string>{
                "looking for mcu nub...", "no entry from path!\n",
                "Vandrel: no MCU node NxDeviceTree:/arm-io/mcu0 in the "
                "registry folder " +
                    registry_.root() + " (VANDREL_REGISTRY names another).\n",
                "Vandrel not supported on this platform. Exiting.\n"}));
  EXPECT_STREQ(gSerialPortPath, "/sentinel/device");
  EXPECT_STREQ(applicationFilename, "/sentinel/image");
}

TEST_F(Entry, TheSkipSwitchEndsTheRunBeforeAnythingIsRegistered) {
  registry_.writeBootArgs("debug=1 skip_mcu_reflash");
  EXPECT_EQ(runOnce(writeImage().c_str(), missingDevice_.c_str()),
            kStatusSuccess);
  EXPECT_EQ(recorder_.trail().back(),
            "Vandrel: skip_mcu_reflash boot-arg found! Exiting.\n");
  EXPECT_FALSE(recorder_.hasMessage("Finding serial port..."));
  EXPECT_EQ(stdout_.find(kNoPlatformLine), std::string::npos);
  EXPECT_STREQ(gSerialPortPath, "/sentinel/device");
  EXPECT_STREQ(applicationFilename, "/sentinel/image");
  EXPECT_EQ(gSerialPortFileDescriptor, 0) << "a port was opened";
}

TEST_F(Entry, AGivenImageIsUsedWithoutAskingThePlatform) {
  // A platform without an image: asking it would end the run with 9.
  registry_.writeRootName("Q99");
  const std::string image = writeImage();
  EXPECT_EQ(runOnce(image.c_str(), missingDevice_.c_str()), kStatusNoPort);
  EXPECT_EQ(stdout_.find(kNoPlatformLine), std::string::npos) << stdout_;
  EXPECT_EQ(
      recorder_.trail(),
      (std::vector<std::string>{"looking for mcu nub...", "entry found!\n",
                                "checking firmware version of mcu...",
                                "not yet implemented - reflash suggested\n",
                                "Using Application File: \"" + image + "\"\n",
                                "Finding serial port...",
                                "Error opening serial port " + missingDevice_ +
                                    " - No such file or directory(2).\n"}));
  EXPECT_TRUE(recorder_.progress().empty());
}

TEST_F(Entry, AnUnusableGivenImageEndsTheRunWithNoImage) {
  const std::string missing = dir_ + "/missing.txt";
  EXPECT_EQ(runOnce(missing.c_str(), missingDevice_.c_str()), kStatusNoImage);
  ASSERT_GE(recorder_.trail().size(), 2u);
  EXPECT_EQ(recorder_.trail()[recorder_.trail().size() - 2],
            "Can't open file \"" + missing + "\" - Exiting.\n");
  EXPECT_EQ(recorder_.trail().back(), kStatusCheck);
  EXPECT_EQ(stdout_.find(kNoPlatformLine), std::string::npos);
  EXPECT_STREQ(gSerialPortPath, "/sentinel/device") << "device registered";
}

TEST_F(Entry, ADevicePathTooLongToStoreIsRefusedBeforeItIsRegistered) {
  // The first 199 characters name a device that opens: cut without notice,
  // the path would have run the job on it.
  std::string path = "/dev/";
  while (path.size() + strlen("null") < 199) path += "/";
  path += "null";
  ASSERT_EQ(path.size(), 199u);
  const std::string tooLong = path + "/" + std::string(50, 'x');
  EXPECT_EQ(runOnce(writeImage().c_str(), tooLong.c_str()), kStatusNoPort);
  EXPECT_EQ(recorder_.trail().back(),
            "Vandrel_internal: strlen(device) < sizeof(gSerialPortPath)");
  EXPECT_FALSE(recorder_.hasMessage("Finding serial port..."));
  EXPECT_STREQ(gSerialPortPath, "/sentinel/device");
  EXPECT_EQ(gSerialPortFileDescriptor, 0) << "a port was opened";

  // The longest path that fits is taken whole, and the job tries it.
  EXPECT_EQ(runOnce(writeImage().c_str(), path.c_str()), kStatusNoPort);
  EXPECT_EQ(std::string(gSerialPortPath), path);
  EXPECT_TRUE(recorder_.hasMessage("Finding serial port..."));
  gSerialPortFileDescriptor = 0;
}

TEST_F(Entry, PlatformZeroHasNoImage) {
  registry_.writeRootName("Q99");
  EXPECT_EQ(runOnce(nullptr, missingDevice_.c_str()), kStatusNoImage);
  EXPECT_NE(stdout_.find("Regnet: root name: Q99\n"), std::string::npos)
      << stdout_;
  EXPECT_EQ(recorder_.trail().back(), kStatusCheck);
  for (const std::string &line : recorder_.trail()) {
    EXPECT_EQ(line.find("Application File"), std::string::npos) << line;
    EXPECT_EQ(line.find("Can't open file"), std::string::npos) << line;
  }
  EXPECT_STREQ(applicationFilename, "/sentinel/image");
  EXPECT_EQ(gSerialPortFileDescriptor, 0);
}

TEST_F(Entry, ANullDevicePathMeansTheDefaultDevice) {
  const std::string device = vandrel::config::kDefaultDevice;
  if (fs::exists(device)) GTEST_SKIP() << "a real device exists";
  EXPECT_EQ(runOnce(writeImage().c_str(), nullptr), kStatusNoPort);
  EXPECT_EQ(gSerialPortPath, device);
  EXPECT_TRUE(recorder_.hasMessage("Error opening serial port " + device +
                                   " - No such file or directory(2).\n"));
}

TEST_F(Entry, TheContextComesBackUnchangedInEveryCallback) {
  struct Counter {
    void *expected;
    int calls = 0;
    int mismatches = 0;
  };
  Counter counter{nullptr};
  counter.expected = &counter;
  auto onLog = [](const char *, va_list, void *context) {
    auto *c = static_cast<Counter *>(context);
    ++c->calls;
    if (context != c->expected) ++c->mismatches;
  };
  testing::internal::CaptureStdout();
  Vandrel_internal(nullptr, onLog, writeImage().c_str(), missingDevice_.c_str(),
                   &counter);
  testing::internal::GetCapturedStdout();
  EXPECT_GT(counter.calls, 5);
  EXPECT_EQ(counter.mismatches, 0);
}

// Which root name and board revision give which platform id.
struct PlatformCase {
  int platformId;
  std::string rootName;
  std::optional<uint32_t> boardRev;
  std::string imageFile;
};

// Names the case in test listings as its test name does.
void PrintTo(const PlatformCase &c, std::ostream *out) {
  *out << "Id" << c.platformId;
}

class EntryImageTable : public Entry,
                        public testing::WithParamInterface<PlatformCase> {};

TEST_P(EntryImageTable, PicksThePlatformsImageFile) {
  const PlatformCase &c = GetParam();
  // The image files are the host's; this test must find them absent and
  // never creates them.
  if (fs::exists(c.imageFile)) GTEST_SKIP() << c.imageFile << " exists";
  registry_.writeRootName(c.rootName);
  if (c.boardRev) registry_.writeBoardRev(*c.boardRev);

  EXPECT_EQ(runOnce(nullptr, missingDevice_.c_str()), kStatusNoImage);
  ASSERT_GE(recorder_.trail().size(), 2u);
  EXPECT_EQ(recorder_.trail()[recorder_.trail().size() - 2],
            "Can't open file \"" + c.imageFile + "\" - Exiting.\n");
  EXPECT_EQ(recorder_.trail().back(), kStatusCheck);
  // The refused path stays registered; the device is not.
  EXPECT_EQ(std::string(applicationFilename), c.imageFile);
  EXPECT_STREQ(gSerialPortPath, "/sentinel/device");
}

const std::string kFirmware = "/usr/standalone/firmware/";

INSTANTIATE_TEST_SUITE_P(
    Platforms, EntryImageTable,
    testing::Values(
        PlatformCase{1, "M40AP", std::nullopt, kFirmware + "Vandrel-01.32.txt"},
        PlatformCase{2, "R52AP", 15, kFirmware + "Vandrel-02.00.0001.txt"},
        PlatformCase{3, "R52AP", 14, kFirmware + "Vandrel-01.32.txt"},
        PlatformCase{4, "R52AP", 13, kFirmware + "Vandrel-02.01.txt"},
        PlatformCase{5, "R52AP", 12, kFirmware + "Vandrel-02.07.txt"},
        PlatformCase{6, "R52vAP", 15, kFirmware + "Vandrel-03.05.txt"},
        PlatformCase{7, "R57AP", 15, kFirmware + "Vandrel-04.01.txt"},
        PlatformCase{8, "R57AP", 14, kFirmware + "Vandrel-04.01.txt"},
        PlatformCase{9, "R57AP", 8, kFirmware + "Vandrel-04.02.txt"},
        PlatformCase{10, "R57AP", 3, kFirmware + "Vandrel-04.02.txt"}),
    [](const testing::TestParamInfo<PlatformCase> &info) {
      return "Id" + std::to_string(info.param.platformId);
    });

}  // namespace
