// SPDX-License-Identifier: MIT
// The simulated 2.02 loader's security: the key at 0xFFDE, what a right or
// a wrong password answers and leaves in the flash, and a key that disables
// the loader for good.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/scripted_host.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace vandrel::test {
namespace {

Bytes vectorTable() {
  Bytes b(32);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(0x40 + i);
  return b;
}

// Some main memory, information segments B and A, the key (when given) and
// the vector table, written through an unlocked loader.
void programFlash(ScriptedHost &host, std::optional<uint16_t> key) {
  host.enterAndUnlock();
  ASSERT_EQ(host.command(0x12, 0x8000, 2, {0x12, 0x34}), kAcked);
  ASSERT_EQ(host.command(0x12, 0x1080, 2, {0x56, 0x78}), kAcked);
  // Segment A holds the factory calibration: erased first (LOCKA is clear
  // in the loader), then written like the other segments.
  ASSERT_EQ(host.command(0x16, 0x10C0, 0xA502), kAcked);
  ASSERT_EQ(host.command(0x12, 0x10C0, 2, {0x9A, 0xBC}), kAcked);
  if (key) {
    const uint8_t low = static_cast<uint8_t>(*key), high = *key >> 8;
    ASSERT_EQ(host.command(0x12, 0xFFDE, 2, {low, high}), kAcked);
  }
  ASSERT_EQ(host.command(0x12, 0xFFE0, 32, vectorTable()), kAcked);
}

struct PasswordCase {
  const char *name;
  std::vector<std::string> simArgs;
  std::optional<uint16_t> key;  // none: the word stays FFFF
  bool rightPassword;
  Answer answer;
  bool erased;          // main memory, information segment B, the vectors
  bool segmentAErased;  // information segment A (LOCKA cleared at entry)
};

void PrintTo(const PasswordCase &c, std::ostream *os) { *os << c.name; }

class SimPassword : public ::testing::TestWithParam<PasswordCase> {};

TEST_P(SimPassword, AnswerAndFlashFollowTheKey) {
  const PasswordCase &c = GetParam();
  SimProcess sim(c.simArgs);
  ScriptedHost host(sim);
  programFlash(host, c.key);
  host.enterLoader();
  const Bytes password = c.rightPassword ? vectorTable() : Bytes(32, 0x00);
  EXPECT_EQ(host.command(0x10, 0xFFFF, 0xFFFF, password), c.answer);
  host.drain();
  // Only the right password unlocks, whatever the answer said.
  const std::optional<Bytes> read = host.readMemory(0x8000, 2);
  if (c.rightPassword) {
    EXPECT_EQ(read, (Bytes{0x12, 0x34}));
  } else {
    EXPECT_EQ(read, std::nullopt);
  }

  const std::vector<uint8_t> dump = sim.stop();
  ASSERT_EQ(dump.size(), 65536u);
  const auto at = [&](uint32_t a) { return Bytes{dump[a], dump[a + 1]}; };
  const Bytes erased{0xFF, 0xFF};
  EXPECT_EQ(at(0x8000), c.erased ? erased : (Bytes{0x12, 0x34}));
  EXPECT_EQ(at(0x1080), c.erased ? erased : (Bytes{0x56, 0x78}));
  EXPECT_EQ(at(0xFFE0), c.erased ? erased : (Bytes{0x40, 0x41}));
  EXPECT_EQ(at(0x10C0), c.segmentAErased ? erased : (Bytes{0x9A, 0xBC}));
  // The loader's identity is ROM: no erase reaches it.
  EXPECT_EQ(at(0x0FF0), (Bytes{0xF2, 0x37}));
}

using Args = std::vector<std::string>;
const Args kRefuse = {"--wrong-password", "refuse"};
const Args kFault = {"--fault", "password-erase"};

INSTANTIATE_TEST_SUITE_P(
    KeysAndPasswords, SimPassword,
    ::testing::Values(
        // The 2.02 loader: every password is acknowledged; a wrong one
        // erases unless the key is 0000.
        PasswordCase{"NoKeyRight", {}, {}, true, kAcked, false, false},
        PasswordCase{"NoKeyWrong", {}, {}, false, kAcked, true, true},
        PasswordCase{"Key0000Right", {}, 0x0000, true, kAcked, false, false},
        PasswordCase{"Key0000Wrong", {}, 0x0000, false, kAcked, false, false},
        PasswordCase{"Key1234Wrong", {}, 0x1234, false, kAcked, true, true},
        // One byte of the key at 00 is not the key 0000.
        PasswordCase{"Key00FFWrong", {}, 0xFF00, false, kAcked, true, true},
        // The kinder loader of older tests: refused, nothing erased.
        PasswordCase{"RefuseWrong", kRefuse, {}, false, kRefused, false, false},
        PasswordCase{"RefuseRight", kRefuse, {}, true, kAcked, false, false},
        // The fault erases whatever the key and the mode say.
        PasswordCase{"FaultKey0000Wrong", kFault, 0x0000, false, kAcked, true,
                     true},
        PasswordCase{
            "FaultRefuseWrong",
            {"--fault", "password-erase", "--wrong-password", "refuse"},
            0x0000,
            false,
            kRefused,
            true,
            true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SimKey, AA55DisablesTheLoaderFromTheNextResetOn) {
  SimProcess sim;
  ScriptedHost host(sim);
  host.enterAndUnlock();
  // A reset vector and a program there, so that an ordinary start runs.
  ASSERT_EQ(host.command(0x12, 0xC000, 2, {0x31, 0x40}), kAcked);
  ASSERT_EQ(host.command(0x12, 0xFFFE, 2, {0x00, 0xC0}), kAcked);
  ASSERT_EQ(host.command(0x12, 0xFFDE, 2, {0x55, 0xAA}), kAcked);
  // Until the reset the running loader goes on.
  EXPECT_EQ(host.readMemory(0xFFDE, 2), (Bytes{0x55, 0xAA}));

  for (int attempt = 0; attempt < 2; ++attempt) {
    host.enterLoader();
    EXPECT_FALSE(host.sync()) << "attempt " << attempt;
    host.drain();
    // The entry pattern started the application instead.
    host.setSpeed(1200);
    host.write({0xDB});
    EXPECT_EQ(host.read(1), Bytes{0xDB}) << "attempt " << attempt;
    host.setSpeed(9600);
  }
  EXPECT_NE(sim.trace().find("loader disabled"), std::string::npos);
}

TEST(SimKey, AA55FromPowerOnKeepsTheLoaderFromStarting) {
  std::vector<uint8_t> image;
  {
    SimProcess first;
    ScriptedHost host(first);
    host.enterAndUnlock();
    ASSERT_EQ(host.command(0x12, 0xFFDE, 2, {0x55, 0xAA}), kAcked);
    image = first.stop();
  }
  ASSERT_EQ(image.size(), 65536u);
  const TempFile file(std::string(image.begin(), image.end()), "vsim-key");
  ASSERT_NE(*file.path(), '\0');
  SimProcess sim({"--load", file.path(), "--start", "bsl"});
  ScriptedHost host(sim);
  // Nothing runs: the reset vector is erased and the loader disabled.
  EXPECT_FALSE(host.sync());
  host.enterLoader();
  EXPECT_FALSE(host.sync());
}

}  // namespace
}  // namespace vandrel::test
