// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <ostream>
#include <string>

#include "Vandrel.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

// A stand-in for the firmware-variable tool, in the folder that
// VANDREL_TOOL_DIR names while it lives. PATH names it too, which the probe
// must not follow.
class FakeNvram {
 public:
  FakeNvram() {
    if (dir_.empty()) return;
    env_.set("VANDREL_TOOL_DIR", dir_);
  }
  FakeNvram(const FakeNvram &) = delete;
  FakeNvram &operator=(const FakeNvram &) = delete;

  // The tool prints output (through printf '%s') and exits with status, and
  // only when asked exactly for boot-args; it also writes to its error
  // output, which the probe discards.
  void script(const std::string &output, int status) {
    const std::string file = dir_ + "/nvram";
    std::ofstream out(file, std::ios::trunc);
    out << "#!/bin/sh\n"
        << "[ \"$#\" -eq 1 ] && [ \"$1\" = boot-args ] || exit 64\n"
        << "echo 'nvram: noise' >&2\n"
        << "printf '%s' '" << output << "'\n"
        << "exit " << status << "\n";
    out.close();
    if (!out || chmod(file.c_str(), 0755) != 0) ADD_FAILURE() << file;
  }

  // A tool of the given shell body.
  void writeScript(const std::string &body) {
    const std::string file = dir_ + "/nvram";
    std::ofstream out(file, std::ios::trunc);
    out << "#!/bin/sh\n" << body << "\n";
    out.close();
    if (!out || chmod(file.c_str(), 0755) != 0) ADD_FAILURE() << file;
  }

  // The tool folder is empty; a tool on PATH is not the system's.
  void hideTool() {
    const std::string onPath = dir_ + "/on-path";
    mkdir(onPath.c_str(), 0755);
    if (rename((dir_ + "/nvram").c_str(), (onPath + "/nvram").c_str()) != 0) {
      ADD_FAILURE() << "no tool to move";
    }
    env_.set("PATH", onPath);
  }

 private:
  vandrel::test::TempDir temp_{"vandrel-nvram"};
  const std::string &dir_ = temp_.path();
  vandrel::test::ScopedEnv env_;
};

struct Case {
  const char *label;
  std::string output;
  int status;
  bool found;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const Case &c, std::ostream *out) { *out << c.label; }

class NvramSwitch : public testing::TestWithParam<Case> {
 protected:
  FakeNvram nvram;
};

std::string runProbe(bool &found, std::string &errors) {
  fflush(stdout);
  fflush(stderr);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  found = isMcuFlashSkipVarPresent_nvram();
  fflush(stdout);
  errors = testing::internal::GetCapturedStderr();
  return testing::internal::GetCapturedStdout();
}

TEST_P(NvramSwitch, AnswersFromTheToolsOutput) {
  nvram.script(GetParam().output, GetParam().status);
  bool found = !GetParam().found;
  std::string errors;
  EXPECT_EQ(runProbe(found, errors),
            GetParam().found ? "Found skip_mcu_reflash boot-arg!\n" : "");
  EXPECT_EQ(errors, "");
  EXPECT_EQ(found, GetParam().found);
}

const std::string kLong(780, 'x');

INSTANTIATE_TEST_SUITE_P(
    Outputs, NvramSwitch,
    testing::Values(
        Case{"WithSwitch", "boot-args\tdebug=1 skip_mcu_reflash\n", 0, true},
        Case{"WithoutSwitch", "boot-args\tdebug=1 -v\n", 0, false},
        Case{"ValueOnNextLine", "boot-args\n\n  skip_mcu_reflash\n", 0, true},
        Case{"OnlyFirstLine", "boot-args\tdebug=1\nskip_mcu_reflash\n", 0,
             false},
        // The value was printed, but the tool says it failed.
        Case{"FailingStatus", "boot-args\tskip_mcu_reflash\n", 1, false},
        Case{"FailingWithoutOutput", "", 1, false},
        Case{"FirstWordNotBootArgs",
             "nvram: Error getting variable skip_mcu_reflash\n", 0, false},
        Case{"EndsBeforeValue", "boot-args", 0, false},
        Case{"EmptyValue", "boot-args\t\n", 0, false},
        // Longer than the 767 characters the buffer holds: the switch near
        // the start is found, one past the cut is not.
        Case{"LongValueSwitchFirst",
             "boot-args\tskip_mcu_reflash " + kLong + "\n", 0, true},
        Case{"LongValueSwitchPastTheCut",
             "boot-args\t" + kLong + " skip_mcu_reflash\n", 0, false}),
    [](const testing::TestParamInfo<Case> &info) { return info.param.label; });

TEST_F(NvramSwitch, AToolOnlyOnPathIsNotRun) {
  nvram.script("boot-args\tskip_mcu_reflash\n", 0);
  nvram.hideTool();
  bool found = true;
  std::string errors;
  EXPECT_EQ(runProbe(found, errors), "");
  EXPECT_EQ(errors, "");
  EXPECT_FALSE(found);
}

struct ToolHabit {
  const char *label;
  std::string body;
  bool found;
};

void PrintTo(const ToolHabit &c, std::ostream *out) { *out << c.label; }

class NvramToolHabits : public testing::TestWithParam<ToolHabit> {
 protected:
  FakeNvram nvram;
};

// The caller's environment does not reach the tool, a tool that never ends
// is killed at the bound (false, and the probe returns), and one that keeps
// running after closing its output is no different.
TEST_P(NvramToolHabits, AnswerAsTheToolDeserves) {
  const vandrel::test::ScopedEnv env("VANDREL_NVRAM_TEST_VALUE",
                                     "skip_mcu_reflash");
  nvram.writeScript(GetParam().body);
  bool found = !GetParam().found;
  std::string errors;
  runProbe(found, errors);
  EXPECT_EQ(found, GetParam().found);
}

INSTANTIATE_TEST_SUITE_P(
    Habits, NvramToolHabits,
    testing::Values(
        ToolHabit{"CallersEnvironmentNotPassedOn",
                  "echo \"boot-args x${VANDREL_NVRAM_TEST_VALUE}\"", false},
        ToolHabit{"CleanPathStillFindsTheSystemsTools",
                  "printf 'boot-args %s\\n' \"$(echo skip_mcu_reflash)\"",
                  true},
        ToolHabit{"NeverEnds", "exec sleep 30", false},
        ToolHabit{"PrintsThenNeverEnds",
                  "echo 'boot-args skip_mcu_reflash'; exec sleep 30", false},
        ToolHabit{"ClosesItsOutputThenHangs",
                  "echo 'boot-args skip_mcu_reflash'; exec >&- ; sleep 30",
                  false}),
    [](const testing::TestParamInfo<ToolHabit> &info) {
      return info.param.label;
    });

// A caller that ignores SIGCHLD gets its children reaped by the kernel; the
// probe still learns the tool's exit status, and leaves the disposition as
// it found it.
TEST(NvramSwitchSignals, WorksWithSigchldIgnored) {
  FakeNvram nvram;
  nvram.script("boot-args\tskip_mcu_reflash\n", 0);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before {};
  ASSERT_EQ(sigaction(SIGCHLD, &ignore, &before), 0);
  bool found = false;
  std::string errors;
  runProbe(found, errors);
  struct sigaction after {};
  sigaction(SIGCHLD, &before, &after);
  EXPECT_TRUE(found);
  EXPECT_EQ(after.sa_handler, SIG_IGN);
}

}  // namespace
