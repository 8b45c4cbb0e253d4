// SPDX-License-Identifier: MIT
// The simulated line in --realtime, as a host that floods and flushes it
// sees it: only what has crossed the line reaches the MCU.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/e2e_run.h"
#include "support/scripted_host.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"
#include "support/ti_txt_images.h"

namespace vandrel::test {
namespace {

// The calibration floods the line with 0xDB at 1200 baud and flushes its
// output before every byte: the bytes it flushed never cross the line, so
// the second run, after the trash answer of the first, finds a quiet line
// and the loader's synchronisation is answered in time.
TEST(SimRealtime, WholeRunRetryAfterTrashRecovers) {
  TempDir dir("vsim-rt");
  ASSERT_FALSE(dir.path().empty());
  std::vector<uint8_t> bytes = patternBytes(256, 3);
  bytes[254] = 0x00;  // reset vector 0xFF00: the application runs
  bytes[255] = 0xFF;
  const std::string image = dir.path() + "/image.txt";
  ASSERT_TRUE(writeTiTxt(image, {{0xFF00, bytes}}));

  SimProcess sim({"--realtime", "--fault", "app-trash:1"});
  const ClientRecord run = runE2eClient(
      {"--image", image, "--device", sim.devicePath()}, sim.registryDir(), 60);
  const std::string trace = sim.trace();
  std::vector<uint8_t> dump = sim.stop();

  ASSERT_TRUE(run.finished) << run.dump();
  EXPECT_EQ(run.status, 0) << run.dump() << "--- simulator trace:\n" << trace;
  EXPECT_EQ(run.count("got unrecognized trash\n"), 1) << run.dump();
  EXPECT_EQ(run.count("got a calibration byte\n"), 1) << run.dump();
  ASSERT_EQ(dump.size(), 65536u);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), dump.begin() + 0xFF00));
}

// 300 characters at 1200 baud take 2.75 s on the line, longer than a
// scripted host waits for an answer: if they still crossed it after a
// flush or a reset, the answer would come too late.
const Bytes kBacklog(300, 0x55);

// A flush of the host's output on its own descriptor to the same terminal.
void flushHostOutput(const std::string &device) {
  int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(tcflush(fd, TCOFLUSH), 0);
  close(fd);
}

TEST(SimRealtime, AFlushDiscardsWhatHasNotCrossedTheLine) {
  SimProcess sim({"--realtime"});
  ScriptedHost host(sim);
  host.enterAndUnlock();
  ASSERT_EQ(host.command(0x12, 0xFFFE, 2, {0x00, 0xC0}), 0x90);
  host.resetToApplication();
  host.setSpeed(1200);
  host.write(kBacklog);
  // A few characters cross the line before the host changes its mind.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  flushHostOutput(sim.devicePath());
  host.write({0xDB});
  EXPECT_EQ(host.read(1), Bytes{0xDB}) << sim.trace();
  EXPECT_NE(sim.trace().find("never crossed the line"), std::string::npos);
}

// 2400 characters at 9600 baud, the loader's own speed, take 2.75 s: no
// change of speed frees the line of them, only a reset of the MCU or the
// host closing its port does.
const Bytes kLoaderBacklog(2400, 0x55);

enum class Leave { kReset, kClose };
class SimRealtimeReceiverRestart : public ::testing::TestWithParam<Leave> {};

TEST_P(SimRealtimeReceiverRestart, ForgetsWhatTheHostWroteBefore) {
  SimProcess sim({"--realtime", "--start", "bsl"});
  ScriptedHost host(sim);
  host.write(kLoaderBacklog);
  if (GetParam() == Leave::kClose) {
    host.closePort();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    host.reopenPort();
  } else {
    host.enterLoader();
  }
  EXPECT_TRUE(host.sync()) << sim.trace();
}

INSTANTIATE_TEST_SUITE_P(Ways, SimRealtimeReceiverRestart,
                         ::testing::Values(Leave::kReset, Leave::kClose),
                         [](const auto &info) {
                           return info.param == Leave::kReset ? "Reset"
                                                              : "HostClose";
                         });

}  // namespace
}  // namespace vandrel::test
