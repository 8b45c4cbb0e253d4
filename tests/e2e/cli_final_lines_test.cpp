// SPDX-License-Identifier: MIT
// The final line of each outcome that a user met with a wrong one: the
// exit status, what the line says, and what the simulated MCU's flash holds
// afterwards. Against simulators, each its own process.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/cli_process.h"
#include "support/paths.h"
#include "support/scoped_env.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"
#include "support/ti_txt_images.h"

namespace {

namespace fs = std::filesystem;
using namespace vandrel::test;
using namespace std::chrono_literals;

// No registry at all: the command line describes the board, or nothing.
constexpr const char *kNoRegistry = "/nonexistent/registry";

int framesOf(const std::string &trace, const std::string &command) {
  const std::string head = "rx frame 80 " + command + " ";
  int count = 0;
  for (size_t at = trace.find(head); at != std::string::npos;
       at = trace.find(head, at + 1)) {
    ++count;
  }
  return count;
}

// The 64 KiB the simulator loads with --load: `sections` over erased flash.
std::string flashFile(const std::string &path,
                      const std::vector<ImageSection> &sections) {
  std::vector<uint8_t> memory(0x10000, 0xFF);
  for (const ImageSection &section : sections) {
    std::copy(section.bytes.begin(), section.bytes.end(),
              memory.begin() + section.address);
  }
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char *>(memory.data()),
             static_cast<std::streamsize>(memory.size()));
  return path;
}

class FinalLines : public testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }
  TempDir temp_{"vandrel-final-lines"};
  const std::string &dir_ = temp_.path();
};

TEST_F(FinalLines, SayWhatHappenedAndWhatTheFlashHolds) {
  const std::string raw = dir_ + "/fw.bin";
  std::ofstream(raw, std::ios::binary)
      .write("\x31\x40\x00\x03\xB2\x40\x80\x5A", 8);
  // The reset vector alone: the read-back's password holds 0xFF where the
  // image gives nothing, so --if-changed cannot know what the MCU holds.
  const std::string resetOnly = dir_ + "/reset-only.txt";
  ASSERT_TRUE(writeTiTxt(
      resetOnly, {{0xC000, {0x31, 0x40, 0x00, 0x03}}, {0xFFFE, {0x00, 0xC0}}}));
  const std::string setupRegistry = dir_ + "/registry";
  const struct Row {
    const char *name;
    std::function<std::vector<std::string>(const SimProcess &)> args;
    bool withRegistry;  // the simulator's registry, else none
    int exitCode;
    std::string line;  // a part of the final line
    bool erased;       // the loader saw a mass erase
  } rows[] = {
      {"raw bytes have no address",
       [&](const SimProcess &sim) {
         return std::vector<std::string>{"--image", raw, "--device",
                                         sim.devicePath()};
       },
       true, 13,
       "the image " + raw +
           " holds raw bytes, which say nowhere at which address they go",
       false},
      {"a GPIO chip that is none",
       [](const SimProcess &sim) {
         return std::vector<std::string>{
             "--lines",      "gpio",        "--chip",      "/dev/null",
             "--reset-line", "1",           "--test-line", "2",
             "--image",      sampleImage(), "--device",    sim.devicePath()};
       },
       false, 24,
       "/dev/null is no GPIO chip that takes the two lines; give --chip a "
       "/dev/gpiochipN path or a chip label (gpiodetect lists them) and "
       "lines it has [opening the GPIO chip on /dev/null: Inappropriate "
       "ioctl for device (25)]; the MCU's flash was not touched",
       false},
      {"one device named twice through a link",
       [&](const SimProcess &sim) {
         const std::string link = dir_ + "/by-id-link";
         fs::remove(link);
         fs::create_symlink(sim.devicePath(), link);
         return std::vector<std::string>{"--image",  sampleImage(),
                                         "--device", sim.devicePath(),
                                         "--device", link};
       },
       true, 2, " are one device: two jobs on one port would fight over it",
       false},
      {"setup -q says only what it wrote",
       [&](const SimProcess &) {
         return std::vector<std::string>{"setup", "-q",         "--lines",
                                         "modem", "--registry", setupRegistry};
       },
       false, 0, "vandrel setup: wrote the registry at " + setupRegistry,
       false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.name);
    SimProcess sim;
    CliProcess cli(row.args(sim),
                   row.withRegistry ? sim.registryDir() : kNoRegistry);
    ASSERT_EQ(cli.finish(60s), row.exitCode) << cli.output();
    EXPECT_NE(cli.finalLine().find(row.line), std::string::npos)
        << cli.finalLine();
    EXPECT_EQ(framesOf(sim.trace(), "18") > 0, row.erased) << sim.trace();
    if (std::string(row.name).rfind("setup", 0) == 0) {
      EXPECT_EQ(cli.output(), cli.finalLine() + "\n");
    }
  }
  // The unlock the image could not give is said, not the read-back's own
  // failure.
  SimProcess sim;
  CliProcess cli(
      {"--if-changed", "--image", resetOnly, "--device", sim.devicePath()},
      sim.registryDir());
  ASSERT_EQ(cli.finish(60s), 0) << cli.output();
  EXPECT_TRUE(cli.finalLine().ends_with(
      "; --if-changed could not compare the MCU first (the image gives no "
      "byte at 0xFFE0-0xFFFD of the vector table, which is the loader's "
      "password), so it was flashed whatever it held"))
      << cli.finalLine();
  EXPECT_EQ(cli.finalLine().find("not verified"), std::string::npos);
  EXPECT_EQ(sim.stop()[0xC000], 0x31);
}

// --if-changed sent the image's vector table to an MCU that holds another
// image (the user's --password said it held this one): a 2xx loader erases
// on it. A stop before the job's own erase must not end in "the flash was
// not touched".
TEST_F(FinalLines, AStopAfterARefusedComparisonSaysTheFlashIsErased) {
  const std::string other = flashFile(
      dir_ + "/other.bin", {{0xC000, {0x55, 0xAA}}, {0xFFFE, {0x00, 0xC0}}});
  SimProcess sim({"--realtime", "--load", other, "--fault", "password-erase"});
  CliProcess cli({"--if-changed", "--image", sampleImage(), "--password",
                  sampleImage(), "--device", sim.devicePath()},
                 sim.registryDir());
  ASSERT_TRUE(cli.readUntil("the MCU does not hold the image: flashing", 60s))
      << cli.output();
  ASSERT_EQ(kill(cli.pid(), SIGINT), 0);
  ASSERT_EQ(cli.finish(60s), 130) << cli.output();
  const std::string line = cli.finalLine();
  EXPECT_EQ(line.rfind("vandrel: interrupted (SIGINT)", 0), 0u) << line;
  EXPECT_TRUE(line.ends_with(
      "; before the stop the loader refused the image's vector table as "
      "password, and a 2xx loader erases the whole flash on a wrong password "
      "unless the key at 0xFFDE is 0000: the MCU's flash is erased and holds "
      "no application until it is flashed again"))
      << line;
  const std::vector<uint8_t> flash = sim.stop();
  ASSERT_EQ(flash.size(), 0x10000u);
  EXPECT_EQ(flash[0xC000], 0xFF);
}

// A flash of several boards reads the image once, before the first board:
// a file replaced while the first board is written changes nothing on the
// later ones, whose jobs start after it.
TEST_F(FinalLines, EveryBoardGetsTheImageAsItWasWhenTheFlashBegan) {
  const std::string image = dir_ + "/fw.txt";
  fs::copy_file(sampleImage(), image);
  SimProcess slow({"--realtime"});
  SimProcess later;
  CliProcess cli(
      {"--json", "-j1", "--lines", "socket", "--image", image, "--device",
       slow.devicePath(), "--device", later.devicePath()},
      kNoRegistry);
  ASSERT_TRUE(cli.readUntil("kStateSendApplication", 60s)) << cli.output();
  ASSERT_TRUE(writeTiTxt(dir_ + "/next.txt",
                         {{0xC000, {0x55, 0xAA}}, {0xFFFE, {0x00, 0xC0}}}));
  fs::rename(dir_ + "/next.txt", image);
  ASSERT_EQ(cli.finish(120s), 0) << cli.output();
  for (SimProcess *sim : {&slow, &later}) {
    const std::vector<uint8_t> flash = sim->stop();
    ASSERT_EQ(flash.size(), 0x10000u);
    EXPECT_EQ(flash[0xC000], 0x31) << sim->devicePath();
  }
}

// A --devices FIFO that no writer opens: the flash waits for its list, and
// a stop ends the wait at once.
TEST_F(FinalLines, AStopWhileTheDeviceListIsReadEndsTheWait) {
  const std::string fifo = dir_ + "/devices";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    CliProcess cli({"--devices", fifo, "--image", sampleImage()}, kNoRegistry);
    std::this_thread::sleep_for(300ms);  // blocked in the FIFO's open by now
    ASSERT_EQ(kill(cli.pid(), signal), 0);
    EXPECT_EQ(cli.finish(10s), 128 + signal) << cli.output();
    EXPECT_NE(cli.finalLine().find("while the device list " + fifo +
                                   " was read: no board was started"),
              std::string::npos)
        << cli.output();
  }
}

// The boards' private registries live in one folder of the parent, gone
// at the end even when a board's process was killed and removed nothing.
TEST_F(FinalLines, AKilledBoardLeavesNoPrivateRegistry) {
  const std::string tmp = dir_ + "/tmp";
  fs::create_directory(tmp);
  const ScopedEnv tmpdir("TMPDIR", tmp);
  SimProcess first({"--realtime"});
  SimProcess second({"--realtime"});
  CliProcess cli(
      {"--json", "--lines", "socket", "--image", sampleImage(), "--device",
       first.devicePath(), "--device", second.devicePath()},
      kNoRegistry);
  ASSERT_TRUE(cli.readUntil("kStateSendApplication", 60s)) << cli.output();
  std::ifstream children("/proc/" + std::to_string(cli.pid()) + "/task/" +
                         std::to_string(cli.pid()) + "/children");
  pid_t child = 0;
  ASSERT_TRUE(children >> child) << "no job process";
  ASSERT_EQ(kill(child, SIGKILL), 0);
  const std::optional<int> exitCode = cli.finish(120s);
  ASSERT_TRUE(exitCode.has_value());
  EXPECT_NE(*exitCode, 0) << cli.output();
  EXPECT_NE(cli.output().find("exit status 137 and no final line"),
            std::string::npos)
      << cli.output();
  // The simulators keep their own folders there until they stop.
  std::vector<std::string> left;
  for (const fs::directory_entry &entry : fs::directory_iterator(tmp)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("vandrel-", 0) == 0) left.push_back(name);
  }
  EXPECT_TRUE(left.empty()) << left.front();
}

}  // namespace
