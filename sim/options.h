// The simulator's command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "faults.h"
#include "memory.h"

namespace sim {

enum class StartMode { kReset, kLoader, kApplication };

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
  std::string load;
  bool realtime = false;
  uint32_t flashClockHz = 350000;
  std::string dump;
  std::string trace;
  bool ignoreStdin = false;
  Faults faults;
  bool help = false;
};

// Fills `options` from argv; on a bad command line returns false with the
// reason in `error`.
bool parseOptions(int argc, char **argv, Options &options, std::string &error);
const char *helpText();

}  // namespace sim
