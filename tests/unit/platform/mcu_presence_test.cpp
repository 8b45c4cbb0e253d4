// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <stdio.h>

#include <ostream>
#include <string>
#include <vector>

#include "Vandrel.h"
#include "common/registry.h"
#include "support/log_capture.h"
#include "support/temp_registry.h"

namespace {

struct Case {
  const char *label;
  // Sets the registry up; the MCU's path is NxDeviceTree/arm-io/mcu0.
  void (*arrange)(vandrel::test::TempRegistry &registry);
  int present;
  const char *verdict;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const Case &c, std::ostream *out) { *out << c.label; }

class McuPresence : public testing::TestWithParam<Case> {
 protected:
  void TearDown() override {
    EXPECT_EQ(vandrel::common::registryLiveHandles(), 0u);
  }
  vandrel::test::LogCapture log_;
  vandrel::test::TempRegistry registry;
};

TEST_P(McuPresence, LogsTheSearchAndItsVerdict) {
  GetParam().arrange(registry);
  fflush(stdout);
  testing::internal::CaptureStdout();
  const int present = isMcuNubPresent();
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(present, GetParam().present);
  EXPECT_EQ(log_.messages(), (std::vector<std::string>{"looking for mcu nub...",
                                                       GetParam().verdict}));
}

INSTANTIATE_TEST_SUITE_P(
    Registry, McuPresence,
    testing::Values(
        Case{"Present",
             [](vandrel::test::TempRegistry &r) { r.writeBoardRev(3); }, 1,
             "entry found!\n"},
        Case{"Missing",
             [](vandrel::test::TempRegistry &r) {
               r.makeEntry("NxDeviceTree/arm-io");
               r.makeEntry("NxService");
             },
             0, "no entry from path!\n"},
        Case{"NoRegistry",
             [](vandrel::test::TempRegistry &r) {
               setenv("VANDREL_REGISTRY", (r.root() + "/absent").c_str(), 1);
             },
             0, "no entry from path!\n"},
        Case{"LinkOutOfThePlane",
             [](vandrel::test::TempRegistry &r) {
               r.makeEntry("Elsewhere/mcu0");
               r.symlink("NxDeviceTree/arm-io/mcu0",
                         r.root() + "/Elsewhere/mcu0");
             },
             0, "no entry in plane!\n"},
        Case{"LinkWithinThePlane",
             [](vandrel::test::TempRegistry &r) {
               r.makeEntry("NxDeviceTree/soc/mcu-real");
               r.symlink("NxDeviceTree/arm-io/mcu0", "../soc/mcu-real");
             },
             1, "entry found!\n"}),
    [](const testing::TestParamInfo<Case> &info) { return info.param.label; });

}  // namespace
