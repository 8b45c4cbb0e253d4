// SPDX-License-Identifier: MIT
// The MCU parts a board may carry: for each chip id that the loader reports
// at 0x0FF0, its parts with their memories. One table for the library's
// survey, the client's refusal, the flash job and the simulator, so that
// the map a flash is checked against is the map the simulator is.
//
// Sources: the MSP430F2xx/F1xx data sheets' memory organisation tables
// (F23x0 SLAS518, F22x2/F22x4 SLAS504, F23x/F24x SLAS547, F241x/F261x
// SLAS541, F13x/F14x SLAS272, G2x55 SLAS800, G2x53 SLAS735) and the loader
// guide SLAU319 (the key word below the vector table, the loader's RAM and
// ROM).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vandrel::parts {

struct AddressRange {
  uint32_t first = 0;
  uint32_t last = 0;  // inclusive
  bool contains(uint32_t a) const { return a >= first && a <= last; }
};

struct Part {
  const char *name;  // "F2370", as a board's registry or --part names it
  uint16_t chipId;   // at 0x0FF0, high byte first
  AddressRange main;
  AddressRange info;
  uint32_t infoSegment;  // bytes of one information segment
  AddressRange ram;
  // The loader's key word, just below the vector table: 0xFFDE below a
  // 32-byte table, 0xFFBE below a 64-byte one; 0 where the loader has none.
  uint32_t keyAddress;
  // Information segment A holds the factory's clock calibration.
  bool segmentACalibration;
};

// Main flash erases in 512-byte segments on every part here.
inline constexpr uint32_t kMainSegment = 512;
// The loader's own: its stack and variables (the stack pointer starts at
// 0x0220 from version 1.30 on, SLAU319) and its ROM.
inline constexpr AddressRange kLoaderRam{0x0200, 0x021F};
inline constexpr AddressRange kLoaderRom{0x0C00, 0x0FFF};
// Information segment A on the F2xx.
inline constexpr AddressRange kSegmentA{0x10C0, 0x10FF};
// The interrupt vectors with the reset vector at the top: what a job
// writes last.
inline constexpr AddressRange kVectorTable{0xFFE0, 0xFFFF};

std::span<const Part> partTable();
// The part called `name` (upper or lower case, with or without "MSP430"),
// or nullptr.
const Part *findPart(std::string_view name);
// The described board's part when nothing names one: the widest map of
// chip id F237's family.
const Part &defaultPart();
// "F2330, F2350, F2370, ..." for an error message.
std::string partNames();

// Whether the loader may write `address` on `part`: information memory or
// main flash.
bool isFlash(const Part &part, uint32_t address);

// A run of image bytes that `part` has no flash for, and what lives there
// ("the watchdog control register", "the loader's stack and variables",
// "not memory on an F2370").
struct MemoryRefusal {
  AddressRange range;
  std::string what;
};
// The parts of `runs` (runs of image bytes, any order) that lie outside the
// part's flash, lowest first, each cut where what lives there changes.
std::vector<MemoryRefusal> refuseOutsideFlash(
    const Part &part, std::span<const AddressRange> runs);
// What lives at `address` on `part` when it is not flash.
std::string whatLivesAt(const Part &part, uint32_t address);
// "0x0120-0x0121: the watchdog control register".
std::string describe(const MemoryRefusal &refusal);

}  // namespace vandrel::parts
