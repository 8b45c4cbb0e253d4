// SPDX-License-Identifier: MIT
// The loader's key and wrong passwords through the client, against the
// simulated 2.02 loader: an image that would disable the loader is refused
// unless the user asks for it, and then no loader starts again; read and
// info say what a wrong password does before they send one and after the
// loader refused what followed it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/cli_process.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"
#include "support/ti_txt_images.h"

namespace {

using namespace vandrel::test;
using std::chrono::seconds;

constexpr int kExitUsage = 2;
constexpr int kExitTimeout = 11;     // library status 1
constexpr int kExitUnexpected = 13;  // library status 3

const std::string kWarning =
    "a 2xx loader erases the whole flash on a wrong password unless the key "
    "at 0xFFDE is 0000";

struct CliRun {
  std::optional<int> exitCode;
  std::string output;
};

CliRun runCli(const std::vector<std::string> &args, const SimProcess &sim) {
  CliProcess cli(args, sim.registryDir());
  CliRun run;
  run.exitCode = cli.finish(seconds(60));
  run.output = cli.output();
  return run;
}

// Some code at 0xC000 and, from 0xFFDE, the key (when given) and a vector
// table whose reset vector points there; `vectorSeed` varies the table.
std::vector<ImageSection> image(std::optional<uint16_t> key,
                                uint32_t vectorSeed = 7) {
  std::vector<uint8_t> top = patternBytes(32, vectorSeed);
  top[30] = 0x00;
  top[31] = 0xC0;
  uint32_t at = 0xFFE0;
  if (key) {
    top.insert(top.begin(),
               {static_cast<uint8_t>(*key), static_cast<uint8_t>(*key >> 8)});
    at = 0xFFDE;
  }
  return {{0xC000, patternBytes(64, 3)}, {at, top}};
}

class CliLoaderKey : public testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }
  std::string write(const std::string &name,
                    const std::vector<ImageSection> &sections) {
    const std::string path = dir_ + "/" + name;
    EXPECT_TRUE(writeTiTxt(path, sections));
    return path;
  }
  TempDir temp_{"vandrel-cli-key"};
  const std::string &dir_ = temp_.path();
};

TEST_F(CliLoaderKey, AnImageThatDisablesTheLoaderIsRefusedBeforeThePortOpens) {
  // In any format the client reads: the key is a word of the decoded bytes.
  const std::string text = write("disabling.txt", image(0xAA55));
  const std::string hex = dir_ + "/disabling.hex";
  ASSERT_EQ(std::system(("srec_cat " + text + " -ti-txt -o " + hex +
                         " -intel >/dev/null 2>&1")
                            .c_str()),
            0);
  for (const std::string &disabling : {text, hex}) {
    SCOPED_TRACE(disabling);
    SimProcess sim;
    const CliRun run =
        runCli({"--image", disabling, "--device", sim.devicePath()}, sim);
    EXPECT_EQ(run.exitCode, kExitUsage) << run.output;
    EXPECT_NE(run.output.find("0xAA55"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("disables the bootstrap loader for good"),
              std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("--allow-bsl-disable"), std::string::npos);
    // No line moved and no byte reached the MCU, whose flash is untouched.
    const std::string trace = sim.trace();
    EXPECT_EQ(trace.find("line reset"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("rx "), std::string::npos) << trace;
    const std::vector<uint8_t> flash = sim.stop();
    ASSERT_EQ(flash.size(), 0x10000u);
    EXPECT_EQ(flash[0xC000], 0xFF);
  }
}

TEST_F(CliLoaderKey, AllowedItIsFlashedAndNoLoaderStartsAgain) {
  const std::vector<ImageSection> sections = image(0xAA55);
  const std::string disabling = write("disabling.txt", sections);
  SimProcess sim;
  const CliRun flash =
      runCli({"-v", "--image", disabling, "--allow-bsl-disable", "--device",
              sim.devicePath()},
             sim);
  ASSERT_EQ(flash.exitCode, 0) << flash.output;
  // The library's warning (shown with -v) came before the erase; the read-back
  // could not run, and the final line says so.
  const size_t warned = flash.output.find(
      "Warning: the image sets the loader's key at 0xFFDE to 0xAA55");
  EXPECT_NE(warned, std::string::npos) << flash.output;
  EXPECT_LT(warned, flash.output.find("Mass Erasing")) << flash.output;
  EXPECT_NE(flash.output.find("not verified: the image set the loader's key"),
            std::string::npos)
      << flash.output;

  const CliRun check = runCli({"check", "--device", sim.devicePath()}, sim);
  EXPECT_EQ(check.exitCode, kExitTimeout) << check.output;
  EXPECT_NE(check.output.find("the loader never answered"), std::string::npos)
      << check.output;
  EXPECT_NE(check.output.find("but the application answers after a reset"),
            std::string::npos)
      << check.output;
  EXPECT_NE(check.output.find("0xAA55"), std::string::npos) << check.output;

  const CliRun info = runCli({"info", "--device", sim.devicePath()}, sim);
  EXPECT_EQ(info.exitCode, kExitTimeout) << info.output;
  EXPECT_NE(info.output.find("did not answer"), std::string::npos)
      << info.output;

  const std::vector<uint8_t> dump = sim.stop();
  ASSERT_EQ(dump.size(), 0x10000u);
  EXPECT_EQ(dump[0xFFDE], 0x55);
  EXPECT_EQ(dump[0xFFDF], 0xAA);
  EXPECT_EQ(std::vector<uint8_t>(dump.begin() + 0xC000, dump.begin() + 0xC040),
            sections[0].bytes);
}

// The board's record knows the vector table the MCU holds: another image's
// table is not sent for the comparison, where a 2xx loader would take it as
// a wrong password and erase the flash with its calibration.
TEST_F(CliLoaderKey, IfChangedSendsNoPasswordItDoesNotKnow) {
  const std::string held = write("held.txt", image(std::nullopt));
  const std::string other = write("other.txt", image(std::nullopt, 99));
  SimProcess sim;
  ASSERT_EQ(
      runCli({"--image", held, "--device", sim.devicePath()}, sim).exitCode, 0);
  const CliRun run = runCli(
      {"--image", other, "--if-changed", "--device", sim.devicePath()}, sim);
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("the MCU's known password is not " + other +
                            "'s vector table, so it holds another image: "
                            "flashing"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(run.output.find("its vector table as the password"),
            std::string::npos)
      << run.output;
  EXPECT_EQ(sim.trace().find("wrong password"), std::string::npos)
      << sim.trace();
}

struct WrongPasswordCase {
  const char *name;
  std::optional<uint16_t> key;
  const char *keyLine;  // what info says of it
  bool erased;          // by the wrong password
};

void PrintTo(const WrongPasswordCase &c, std::ostream *os) { *os << c.name; }

class CliWrongPassword : public CliLoaderKey,
                         public testing::WithParamInterface<WrongPasswordCase> {
};

TEST_P(CliWrongPassword, IsAnnouncedAndExplainedAndDoesWhatTheKeySays) {
  const WrongPasswordCase &c = GetParam();
  const std::vector<ImageSection> sections = image(c.key);
  const std::string right = write("right.txt", sections);
  const std::string wrong = write("wrong.txt", image(c.key, 99));
  SimProcess sim;
  ASSERT_EQ(
      runCli({"--image", right, "--device", sim.devicePath()}, sim).exitCode,
      0);

  const CliRun identity = runCli(
      {"info", "--yes", "--password", right, "--device", sim.devicePath()},
      sim);
  ASSERT_EQ(identity.exitCode, 0) << identity.output;
  EXPECT_NE(identity.output.find(std::string("key at 0xFFDE: ") + c.keyLine),
            std::string::npos)
      << identity.output;

  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"read", "-o", dir_ + "/out.txt"},
        std::vector<std::string>{"info"}}) {
    std::vector<std::string> all = args;
    all.insert(all.end(),
               {"--yes", "--password", wrong, "--device", sim.devicePath()});
    SCOPED_TRACE(args[0]);
    const CliRun run = runCli(all, sim);
    // The 2.02 loader acknowledges the password; the read after it fails.
    // An erasing loader then takes the erased chip's password, which tells
    // the erase; one with key 0x0000 refuses that too.
    EXPECT_EQ(run.exitCode, c.erased ? 26 : kExitUnexpected) << run.output;
    const size_t before = run.output.find("as the password (" + kWarning);
    const size_t after = run.output.find(
        c.erased ? std::string("the loader refused the password and erased "
                               "its flash")
                 : "the password was probably wrong, and " + kWarning);
    EXPECT_NE(before, std::string::npos) << run.output;
    EXPECT_NE(after, std::string::npos) << run.output;
    EXPECT_LT(before, after) << run.output;
  }

  const std::vector<uint8_t> dump = sim.stop();
  ASSERT_EQ(dump.size(), 0x10000u);
  const std::vector<uint8_t> code(dump.begin() + 0xC000, dump.begin() + 0xC040);
  if (c.erased) {
    EXPECT_EQ(code, std::vector<uint8_t>(64, 0xFF));
  } else {
    EXPECT_EQ(code, sections[0].bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, CliWrongPassword,
    testing::Values(
        WrongPasswordCase{"NoKey", std::nullopt,
                          "FFFF (a wrong password erases the whole flash)",
                          true},
        WrongPasswordCase{"Key0000", 0x0000,
                          "0000 (a wrong password erases nothing)", false}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
