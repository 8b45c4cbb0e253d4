// SPDX-License-Identifier: MIT
// The board's wiring faults: which pin each of the host's control lines
// reaches, and at which level. Each wiring refuses the usual entry pattern
// and takes the pattern that undoes it.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/scripted_host.h"
#include "support/sim_process.h"

namespace vandrel::test {
namespace {

constexpr int kReset = 0, kTest = 1;

struct Wiring {
  const char *fault;
  bool swapped, invertReset, invertTest;
};
void PrintTo(const Wiring &c, std::ostream *os) { *os << c.fault; }

// The loader's entry pattern as the MCU's pins must see it, each level held
// 3 ms: reset held, TEST up, down, up, reset released while TEST is high.
constexpr int kPattern[][2] = {{kTest, 0},  {kReset, 0}, {kReset, 1},
                               {kTest, 1},  {kTest, 0},  {kTest, 1},
                               {kReset, 0}, {kTest, 0}};

// Sends the pattern through the lines that reach each pin at the levels
// that arrive as wanted (`undo` false: the usual pattern, as if the board
// were wired straight); true when the loader then answers a sync.
bool patternStartsTheLoader(ScriptedHost &host, const Wiring &w, bool undo) {
  for (const auto &[pin, level] : kPattern) {
    int line = undo && w.swapped ? 1 - pin : pin;
    bool inverted = pin == kReset ? w.invertReset : w.invertTest;
    EXPECT_EQ(host.setLine(line, undo && inverted ? !level : level), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  host.drain();
  host.write({0x80});
  return host.read(1, kSilenceMs) == Bytes{0x90};
}

class SimWiring : public ::testing::TestWithParam<Wiring> {};

TEST_P(SimWiring, RefusesTheUsualPatternAndTakesTheOneThatUndoesIt) {
  SimProcess sim({"--fault", GetParam().fault});
  ScriptedHost host(sim);
  EXPECT_FALSE(patternStartsTheLoader(host, GetParam(), false));
  EXPECT_TRUE(patternStartsTheLoader(host, GetParam(), true));
  EXPECT_NE(sim.trace().find("(wiring fault)"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SimWiring,
    ::testing::Values(Wiring{"swap-lines", true, false, false},
                      Wiring{"invert-reset", false, true, false},
                      Wiring{"invert-test", false, false, true}));

TEST(SimWiringFaults, InvertedResetHoldsTheMcuWhenTheHostReleasesIt) {
  SimProcess sim({"--fault", "invert-reset", "--start", "bsl"});
  ScriptedHost host(sim);
  ASSERT_TRUE(host.sync());  // the MCU starts as --start says
  host.drain();
  ASSERT_EQ(host.setLine(kReset, 0), 0);  // "released" holds it in reset
  host.write({0x80});
  EXPECT_TRUE(host.read(1, kSilenceMs).empty());
}

TEST(SimWiringFaults, SwappedLinesAndInvertedResetTogether) {
  SimProcess sim({"--fault", "swap-lines", "--fault", "invert-reset"});
  ScriptedHost host(sim);
  EXPECT_TRUE(patternStartsTheLoader(host, {"both", true, true, false}, true));
}

}  // namespace
}  // namespace vandrel::test
