// SPDX-License-Identifier: MIT
#include "common/part_table.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace vandrel::parts {
namespace {

constexpr AddressRange kInfo{0x1000, 0x10FF};
constexpr uint32_t kF2xxInfoSegment = 64;
constexpr uint32_t kF1xxInfoSegment = 128;
constexpr uint32_t kKeyBelow32 = 0xFFDE;
constexpr uint32_t kKeyBelow64 = 0xFFBE;
constexpr uint32_t kNoKey = 0;

// Every part's main flash ends at 0xFFFF; parts with flash beyond 64 KiB
// (F241x/F261x) are listed with the part the 16-bit loader reaches.
constexpr AddressRange mainFrom(uint32_t first) { return {first, 0xFFFF}; }
constexpr AddressRange ramTo(uint32_t last) { return {0x0200, last}; }
constexpr AddressRange kHighRam4k{0x1100, 0x20FF};
constexpr AddressRange kHighRam8k{0x1100, 0x30FF};

// The first row of a chip id is not its default; defaultPart() says which.
constexpr Part kParts[] = {
    // F23x0 (SLAS518): 32-byte vector table, key at 0xFFDE.
    {"F2330", 0xF237, mainFrom(0xE000), kInfo, kF2xxInfoSegment, ramTo(0x05FF),
     kKeyBelow32, true},
    {"F2350", 0xF237, mainFrom(0xC000), kInfo, kF2xxInfoSegment, ramTo(0x09FF),
     kKeyBelow32, true},
    {"F2370", 0xF237, mainFrom(0x8000), kInfo, kF2xxInfoSegment, ramTo(0x09FF),
     kKeyBelow32, true},
    // F22x2/F22x4 (SLAS504).
    {"F2232", 0xF227, mainFrom(0xE000), kInfo, kF2xxInfoSegment, ramTo(0x03FF),
     kKeyBelow32, true},
    {"F2234", 0xF227, mainFrom(0xE000), kInfo, kF2xxInfoSegment, ramTo(0x03FF),
     kKeyBelow32, true},
    {"F2252", 0xF227, mainFrom(0xC000), kInfo, kF2xxInfoSegment, ramTo(0x03FF),
     kKeyBelow32, true},
    {"F2254", 0xF227, mainFrom(0xC000), kInfo, kF2xxInfoSegment, ramTo(0x03FF),
     kKeyBelow32, true},
    {"F2272", 0xF227, mainFrom(0x8000), kInfo, kF2xxInfoSegment, ramTo(0x05FF),
     kKeyBelow32, true},
    {"F2274", 0xF227, mainFrom(0x8000), kInfo, kF2xxInfoSegment, ramTo(0x05FF),
     kKeyBelow32, true},
    // F23x/F24x/F2410 (SLAS547): 64-byte vector table, key at 0xFFBE.
    {"F233", 0xF249, mainFrom(0xE000), kInfo, kF2xxInfoSegment, ramTo(0x05FF),
     kKeyBelow64, true},
    {"F235", 0xF249, mainFrom(0xC000), kInfo, kF2xxInfoSegment, ramTo(0x09FF),
     kKeyBelow64, true},
    {"F247", 0xF249, mainFrom(0x8000), kInfo, kF2xxInfoSegment, kHighRam4k,
     kKeyBelow64, true},
    {"F248", 0xF249, mainFrom(0x4000), kInfo, kF2xxInfoSegment, kHighRam4k,
     kKeyBelow64, true},
    {"F249", 0xF249, mainFrom(0x1100), kInfo, kF2xxInfoSegment, ramTo(0x09FF),
     kKeyBelow64, true},
    {"F2410", 0xF249, mainFrom(0x2100), kInfo, kF2xxInfoSegment, kHighRam4k,
     kKeyBelow64, true},
    // F241x/F261x (SLAS541).
    {"F2416", 0xF26F, mainFrom(0x2100), kInfo, kF2xxInfoSegment, kHighRam4k,
     kKeyBelow64, true},
    {"F2417", 0xF26F, mainFrom(0x3100), kInfo, kF2xxInfoSegment, kHighRam8k,
     kKeyBelow64, true},
    {"F2418", 0xF26F, mainFrom(0x3100), kInfo, kF2xxInfoSegment, kHighRam8k,
     kKeyBelow64, true},
    {"F2419", 0xF26F, mainFrom(0x2100), kInfo, kF2xxInfoSegment, kHighRam4k,
     kKeyBelow64, true},
    {"F2616", 0xF26F, mainFrom(0x2100), kInfo, kF2xxInfoSegment, kHighRam4k,
     kKeyBelow64, true},
    {"F2617", 0xF26F, mainFrom(0x3100), kInfo, kF2xxInfoSegment, kHighRam8k,
     kKeyBelow64, true},
    {"F2618", 0xF26F, mainFrom(0x3100), kInfo, kF2xxInfoSegment, kHighRam8k,
     kKeyBelow64, true},
    {"F2619", 0xF26F, mainFrom(0x2100), kInfo, kF2xxInfoSegment, kHighRam4k,
     kKeyBelow64, true},
    // F13x/F14x (SLAS272): two 128-byte information segments, no key, no
    // factory calibration.
    {"F133", 0xF149, mainFrom(0xE000), kInfo, kF1xxInfoSegment, ramTo(0x02FF),
     kNoKey, false},
    {"F135", 0xF149, mainFrom(0xC000), kInfo, kF1xxInfoSegment, ramTo(0x03FF),
     kNoKey, false},
    {"F147", 0xF149, mainFrom(0x8000), kInfo, kF1xxInfoSegment, ramTo(0x05FF),
     kNoKey, false},
    {"F148", 0xF149, mainFrom(0x4000), kInfo, kF1xxInfoSegment, ramTo(0x09FF),
     kNoKey, false},
    {"F149", 0xF149, mainFrom(0x1100), kInfo, kF1xxInfoSegment, ramTo(0x09FF),
     kNoKey, false},
    // Value line parts whose images the tests flash: G2x55 (SLAS800),
    // G2x53 (SLAS735).
    {"G2955", 0x2955, mainFrom(0x2100), kInfo, kF2xxInfoSegment, kHighRam4k,
     kKeyBelow64, true},
    {"G2553", 0x2553, mainFrom(0xC000), kInfo, kF2xxInfoSegment, ramTo(0x03FF),
     kKeyBelow32, true},
};

constexpr size_t kDefaultPart = 2;  // F2370
static_assert(kParts[kDefaultPart].chipId == 0xF237 &&
              kParts[kDefaultPart].main.first == 0x8000);

bool sameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) ==
                  std::toupper(static_cast<unsigned char>(y));
         });
}

struct RegisterRow {
  AddressRange range;
  const char *what;
};

// The registers a loader write reaches (SLAU319, RX data block: "any write
// access to ... peripheral module control registers at 0000h to 01FFh"),
// the ones that act on the loader named (F2xx family user's guide: WDTCTL,
// FCTLx, DCOCTL/BCSCTLx), the specific rows first.
constexpr RegisterRow kRegisters[] = {
    {{0x0120, 0x0121}, "the watchdog control register"},
    {{0x0128, 0x012D}, "the flash controller's registers"},
    {{0x0053, 0x0053},
     "the clock system's registers (the loader's UART clock)"},
    {{0x0056, 0x0058},
     "the clock system's registers (the loader's UART clock)"},
    {{0x0000, 0x000F}, "the special function registers"},
    {{0x0010, 0x00FF}, "the 8-bit peripheral registers"},
    {{0x0100, 0x01FF}, "the 16-bit peripheral registers"},
};

std::string hex4(uint32_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", value & 0xFFFF);
  return text;
}

}  // namespace

std::span<const Part> partTable() { return kParts; }

const Part &defaultPart() { return kParts[kDefaultPart]; }

const Part *findPart(std::string_view name) {
  if (name.size() > 6 && sameName(name.substr(0, 6), "MSP430")) {
    name.remove_prefix(6);
  }
  for (const Part &part : kParts) {
    if (sameName(name, part.name)) return &part;
  }
  return nullptr;
}

std::string partNames() {
  std::string names;
  for (const Part &part : kParts) {
    if (!names.empty()) names += ", ";
    names += part.name;
  }
  return names;
}

bool isFlash(const Part &part, uint32_t address) {
  return part.main.contains(address) || part.info.contains(address);
}

std::string whatLivesAt(const Part &part, uint32_t address) {
  for (const RegisterRow &row : kRegisters) {
    if (row.range.contains(address)) return row.what;
  }
  if (kLoaderRam.contains(address)) return "the loader's stack and variables";
  if (part.ram.contains(address)) {
    return "RAM, which a flash does not keep (a .data section's run address "
           "is not its load address)";
  }
  if (kLoaderRom.contains(address)) return "the loader's ROM";
  return std::string("not memory on an ") + part.name;
}

std::vector<MemoryRefusal> refuseOutsideFlash(
    const Part &part, std::span<const AddressRange> runs) {
  std::vector<AddressRange> sorted(runs.begin(), runs.end());
  std::sort(sorted.begin(), sorted.end(),
            [](const AddressRange &a, const AddressRange &b) {
              return a.first < b.first;
            });
  std::vector<MemoryRefusal> refused;
  for (const AddressRange &run : sorted) {
    for (uint64_t a = run.first; a <= run.last; ++a) {
      const auto address = static_cast<uint32_t>(a);
      if (isFlash(part, address)) continue;
      std::string what = whatLivesAt(part, address);
      if (!refused.empty() && refused.back().range.last + 1 == address &&
          refused.back().what == what) {
        refused.back().range.last = address;
      } else {
        refused.push_back({{address, address}, std::move(what)});
      }
    }
  }
  return refused;
}

std::string describe(const MemoryRefusal &refusal) {
  return hex4(refusal.range.first) + "-" + hex4(refusal.range.last) + ": " +
         refusal.what;
}

}  // namespace vandrel::parts
