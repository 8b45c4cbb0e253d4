// SPDX-License-Identifier: MIT
// The MCU's 64 KiB address space as the loader sees it.
//
// Flash behaves like the F2xx flash: an erase sets a whole segment to 0xFF,
// programming can only clear bits (a 1 written over a 0 stays 0). RAM takes
// what is written, and so do the registers (the loader acts on the ones
// that matter, see Loader). The loader's ROM and vacant addresses ignore
// writes; the ROM reads 0xFF except for the loader's identity bytes at
// 0x0FF0-0x0FFF.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "common/part_table.h"
#include "segment_a.h"

namespace sim {

struct Range {
  uint32_t first = 0;
  uint32_t last = 0;  // inclusive
  bool contains(uint32_t a) const { return a >= first && a <= last; }
};

struct MemoryMap {
  // A real part's map, by default the F2370's (2 KiB RAM, 256 bytes of
  // information memory in four 64-byte segments, 32 KiB of main flash from
  // 0x8000). Segments lie on 512-byte boundaries of the address space; one
  // that the range cuts is partial.
  Range ram{0x0200, 0x09FF};
  Range info{0x1000, 0x10FF};
  Range main{0x8000, 0xFFFF};
  uint32_t infoSegment = 64;
  // The loader's key word, below the vector table.
  uint32_t keyAddress = 0xFFDE;

  // The map of a part of the shared part table.
  static MemoryMap of(const vandrel::parts::Part &part);
  // "ram=0200-09FF,info=1000-10FF,main=8000-FFFF"; any part may be left
  // out.
  bool parse(const std::string &text, std::string &error);
};

// What a loader write reaches at an address.
enum class Cell { kRegister, kLoaderRam, kRam, kRom, kFlash, kVacant };

inline constexpr uint32_t kMainSegment = 512;
inline constexpr uint32_t kInfoSegment = 64;
inline constexpr uint32_t kIdentityAddress = 0x0FF0;
inline constexpr uint32_t kChipIdAddress = 0x0FF0;
inline constexpr uint32_t kVersionAddress = 0x0FFA;
inline constexpr uint32_t kVectorsAddress = 0xFFE0;
inline constexpr uint32_t kResetVector = 0xFFFE;
// The loader's key, the word just below the vectors: kKeyDisablesLoader
// there makes the loader never start again, kKeyKeepsFlash stops a wrong
// password from erasing.
inline constexpr uint16_t kKeyDisablesLoader = 0xAA55;
inline constexpr uint16_t kKeyKeepsFlash = 0x0000;
// Information segment A, which LOCKA guards (the F2xx keep their clock
// calibration there).
inline constexpr Range kInfoSegmentA{0x10C0, 0x10FF};

class Memory {
 public:
  Memory(const MemoryMap &map, uint16_t chipId, uint16_t bslVersion);

  uint8_t read(uint32_t address) const { return bytes_[address & 0xFFFF]; }
  uint16_t readWord(uint32_t address) const {
    return static_cast<uint16_t>(read(address) | read(address + 1) << 8);
  }
  bool isFlash(uint32_t address) const {
    return map_.main.contains(address) || map_.info.contains(address);
  }
  bool isRam(uint32_t address) const { return map_.ram.contains(address); }
  Cell cell(uint32_t address) const;
  uint32_t keyAddress() const { return map_.keyAddress; }
  // Stores a register's value (0x0000-0x01FF).
  void setRegister(uint32_t address, uint8_t value) {
    if (address < 0x0200) bytes_[address] = value;
  }

  // Writes one byte as the CPU would; returns false when the byte read back
  // differs from the byte written to flash (programming cannot set bits).
  bool write(uint32_t address, uint8_t value);
  // Stores `value` whatever the cell held, as a faulty write would; only
  // RAM and flash hold it.
  void force(uint32_t address, uint8_t value);
  // Erases the flash segment holding `address`; false if it is not flash.
  bool eraseSegment(uint32_t address);
  void eraseMain();
  // Information memory; segment A only when `segmentA`.
  void eraseInfo(bool segmentA);
  // What segment A holds now, and the factory's writing of it.
  SegmentA segmentA() const;
  void setSegmentA(const SegmentA &segment);
  bool isErased(uint32_t address, uint32_t count) const;

  uint16_t bslVersion() const { return readWord16Be(kVersionAddress); }
  const std::array<uint8_t, 0x10000> &bytes() const { return bytes_; }
  // Replaces flash and RAM contents from a 64 KiB image (as written by
  // writeDump); the ROM keeps its identity bytes.
  bool load(const std::string &path, std::string &error);
  // 64 KiB, address 0 at offset 0; written under a temporary name and
  // renamed, so a reader never sees half a dump.
  bool writeDump(const std::string &path, std::string &error) const;

 private:
  uint16_t readWord16Be(uint32_t a) const {
    return static_cast<uint16_t>(read(a) << 8 | read(a + 1));
  }
  void fill(const Range &r, uint8_t value);

  MemoryMap map_;
  std::array<uint8_t, 0x10000> bytes_{};
};

}  // namespace sim
