// SPDX-License-Identifier: MIT
// The simulator's command line.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "faults.h"
#include "memory.h"

namespace sim {

enum class StartMode { kReset, kLoader, kApplication };
enum class WrongPassword { kErase, kRefuse };

struct Options {
  std::string link;
  std::string registry;
  std::string socket;  // empty: next to the link
  std::string board = "R57AP";
  uint32_t boardRev = 3;
  std::string bootArgs;
  uint16_t chipId = 0xF237;
  uint16_t bslVersion = 0x0202;
  StartMode start = StartMode::kReset;
  MemoryMap memory;
  std::string partName;  // --part, as the registry names it
  std::string load;
  bool realtime = false;
  uint32_t flashClockHz = 350000;
  uint32_t settleMs = 10;
  uint32_t turnaroundUs = 1200;
  WrongPassword wrongPassword = WrongPassword::kErase;
  bool keepSegmentA = false;
  uint32_t chipSeed = 1;
  bool applicationUsesCalibration = true;
  std::string dump;
  std::string trace;
  bool exitWithStdin = false;
  Faults faults;
  bool help = false;
};

// Fills `options` from argv; on a bad command line returns false with the
// reason in `error`.
bool parseOptions(int argc, char **argv, Options &options, std::string &error);
std::string helpText();

// One row of the option table: it drives the parser and --help. `arg` names
// the value ("PATH"); empty for an option that takes none.
struct OptionSpec {
  std::string_view name;
  std::string_view arg;
  std::string_view help;
  bool (*apply)(Options &options, const std::string &value, std::string &error);
};
std::span<const OptionSpec> optionTable();

}  // namespace sim
