// The simulated line in --realtime, as a host that floods and flushes it
// sees it: only what has crossed the line reaches the MCU.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/e2e_run.h"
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

}  // namespace
}  // namespace vandrel::test
