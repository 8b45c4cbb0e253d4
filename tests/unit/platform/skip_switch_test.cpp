// SPDX-License-Identifier: MIT
#include "platform/skip_switch.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <ostream>
#include <string>
#include <vector>

#include "Vandrel.h"
#include "common/registry.h"
#include "support/temp_registry.h"

namespace {

constexpr const char *kFoundLine = "Found skip_mcu_reflash boot-arg!\n";

std::string repeated(const char *line, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += line;
  return text;
}

// n arguments a1..an, each followed by separator.
std::string arguments(int n, const std::string &separator) {
  std::string text;
  for (int i = 1; i <= n; ++i) text += "a" + std::to_string(i) + separator;
  return text;
}

struct ArgsCase {
  const char *label;
  std::string text;
  int matches;  // lines printed; the answer is true when there is any
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ArgsCase &c, std::ostream *out) { *out << c.label; }

class BootArgs : public testing::TestWithParam<ArgsCase> {};

TEST_P(BootArgs, FindsTheSwitchInTheFirstSixteenArguments) {
  std::vector<char> text(GetParam().text.begin(), GetParam().text.end());
  text.push_back('\0');
  fflush(stdout);
  testing::internal::CaptureStdout();
  const bool found = isMcuFlashSkipVarPresent_bootArgs(text.data());
  fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            repeated(kFoundLine, GetParam().matches));
  EXPECT_EQ(found, GetParam().matches > 0);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, BootArgs,
    testing::Values(
        ArgsCase{"AfterDebug", "debug=1 skip_mcu_reflash", 1},
        ArgsCase{"ValueZeroStillMatches", "skip_mcu_reflash=0", 1},
        ArgsCase{"InsideAnotherWord", "no_skip_mcu_reflash", 1},
        ArgsCase{"TwoMatches", "skip_mcu_reflash=1 debug=1 skip_mcu_reflash",
                 2},
        ArgsCase{"TwoInOneArgument", "skip_mcu_reflash,skip_mcu_reflash", 1},
        ArgsCase{"Truncated", "debug=1 skip_mcu_refl", 0},
        ArgsCase{"SplitBySpace", "skip_mcu reflash", 0},
        ArgsCase{"Sixteenth", arguments(15, " ") + "skip_mcu_reflash", 1},
        ArgsCase{"Seventeenth", arguments(16, " ") + "skip_mcu_reflash", 0},
        ArgsCase{"SixteenthAfterRunsOfSpaces",
                 "   " + arguments(15, "   ") + "skip_mcu_reflash   ", 1},
        ArgsCase{"SeventeenthAfterRunsOfSpaces",
                 "  " + arguments(16, "  ") + "skip_mcu_reflash", 0},
        ArgsCase{"TabJoinsArguments", "debug=1\tskip_mcu_reflash", 1},
        // a1<tab>a2 is one argument, so the switch is the sixteenth.
        ArgsCase{"TabJoinedArgumentCountsOnce",
                 "a1\t" + arguments(15, " ").substr(3) + "a17 skip_mcu_reflash",
                 1},
        ArgsCase{"Empty", "", 0}, ArgsCase{"OnlySpaces", "     ", 0}),
    [](const testing::TestParamInfo<ArgsCase> &info) {
      return info.param.label;
    });

TEST(BootArgsText, OnlyExaminedArgumentsAreCut) {
  std::string source = arguments(17, " ");
  std::vector<char> text(source.begin(), source.end());
  text.push_back('\0');
  EXPECT_FALSE(isMcuFlashSkipVarPresent_bootArgs(text.data()));
  // The space after the sixteenth argument ends it; the rest is untouched.
  const std::string after(text.data() + source.find("a17"));
  EXPECT_EQ(after, "a17 ");
  EXPECT_EQ(std::string(text.data() + source.find("a16")), "a16");
}

class RegnetSwitch : public testing::Test {
 protected:
  void TearDown() override {
    EXPECT_EQ(vandrel::common::registryLiveHandles(), 0u);
  }
  std::string run(bool &found) {
    fflush(stdout);
    testing::internal::CaptureStdout();
    found = isMcuFlashSkipVarPresent_regnet();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
  }
  vandrel::test::TempRegistry registry;
};

TEST_F(RegnetSwitch, PrintsTheTextAndSearchesIt) {
  struct Case {
    std::string bytes;
    std::string printed;
    bool found;
  };
  const std::string a238(238, 'a');
  const Case cases[] = {
      {"debug=1 skip_mcu_reflash", "debug=1 skip_mcu_reflash", true},
      {"debug=1", "debug=1", false},
      {"", "", false},
      {std::string("quiet\0skip_mcu_reflash", 22), "quiet", false},
      {std::string("skip_mcu_reflash\0", 17), "skip_mcu_reflash", true},
      // 254 characters fit whole beside the terminator.
      {a238.substr(1) + " skip_mcu_reflash",
       a238.substr(1) + " skip_mcu_reflash", true},
      // 255 without a terminator: the last byte gives way to it.
      {a238 + " skip_mcu_reflash", a238 + " skip_mcu_reflas", false},
      {"skip_mcu_reflash " + a238, "skip_mcu_reflash " + a238.substr(1), true},
      // Longer properties are read only as far as the buffer goes.
      {std::string(400, 'b'), std::string(254, 'b'), false},
  };
  for (const Case &c : cases) {
    registry.writeBootArgs(c.bytes);
    bool found = !c.found;
    EXPECT_EQ(run(found), "Regnet: boot-args: " + c.printed + "\n" +
                              (c.found ? kFoundLine : ""))
        << c.bytes.size() << " bytes";
    EXPECT_EQ(found, c.found) << c.bytes.size() << " bytes";
  }
}

TEST_F(RegnetSwitch, RegistryFailuresAnswerFalse) {
  struct Case {
    const char *label;
    void (*arrange)(vandrel::test::TempRegistry &registry);
    const char *line;
  };
  const Case cases[] = {
      {"no registry",
       [](vandrel::test::TempRegistry &r) {
         setenv("VANDREL_REGISTRY", (r.root() + "/absent").c_str(), 1);
       },
       "NxRegistryGetRootEntry failed\n"},
      {"no options entry",
       [](vandrel::test::TempRegistry &r) {
         r.writeProperty("NxDeviceTree/chosen", "boot-args",
                         "skip_mcu_reflash");
       },
       "NxRegistryEntryFromPath failed\n"},
      {"no boot-args property",
       [](vandrel::test::TempRegistry &r) {
         r.writeProperty("NxDeviceTree/options", "bootargs",
                         "skip_mcu_reflash");
       },
       "NxRegistryEntryGetProperty failed\n"},
  };
  for (const Case &c : cases) {
    vandrel::test::TempRegistry fresh;
    c.arrange(fresh);
    bool found = true;
    EXPECT_EQ(run(found), c.line) << c.label;
    EXPECT_FALSE(found) << c.label;
  }
}

}  // namespace
