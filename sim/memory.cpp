// SPDX-License-Identifier: MIT
#include "memory.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace sim {
namespace {

bool parseRange(const std::string &text, Range &r) {
  size_t dash = text.find('-');
  if (dash == std::string::npos) return false;
  const std::string a = text.substr(0, dash);
  const std::string b = text.substr(dash + 1);
  auto hex = [](const std::string &s, uint32_t &out) {
    if (s.empty() || s.size() > 4 ||
        s.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
      return false;
    out = static_cast<uint32_t>(std::strtoul(s.c_str(), nullptr, 16));
    return true;
  };
  return hex(a, r.first) && hex(b, r.last) && r.first <= r.last;
}

bool overlap(const Range &a, const Range &b) {
  return a.first <= b.last && b.first <= a.last;
}

}  // namespace

MemoryMap MemoryMap::of(const vandrel::parts::Part &part) {
  MemoryMap map;
  map.ram = {part.ram.first, part.ram.last};
  map.info = {part.info.first, part.info.last};
  map.main = {part.main.first, part.main.last};
  map.infoSegment = part.infoSegment;
  map.keyAddress = part.keyAddress;
  return map;
}

bool MemoryMap::parse(const std::string &text, std::string &error) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    std::string part = text.substr(start, comma - start);
    size_t eq = part.find('=');
    Range r;
    std::string name = eq == std::string::npos ? part : part.substr(0, eq);
    if (eq == std::string::npos || !parseRange(part.substr(eq + 1), r)) {
      error =
          "bad memory part \"" + part + "\": expected NAME=FIRST-LAST in hex";
      return false;
    }
    if (name == "ram") {
      ram = r;
    } else if (name == "info") {
      if (r.first % kInfoSegment != 0 || (r.last + 1) % kInfoSegment != 0) {
        error = "information memory must be whole 64-byte segments";
        return false;
      }
      info = r;
    } else if (name == "main") {
      main = r;
    } else {
      error = "unknown memory part \"" + name + "\" (ram, info or main)";
      return false;
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  const Range rom{0x0C00, 0x0FFF};
  if (overlap(ram, info) || overlap(ram, main) || overlap(info, main) ||
      overlap(ram, rom) || overlap(info, rom) || overlap(main, rom) ||
      ram.first < 0x0200) {
    error = "memory parts overlap each other, the peripherals or the ROM";
    return false;
  }
  return true;
}

Memory::Memory(const MemoryMap &map, uint16_t chipId, uint16_t bslVersion)
    : map_(map) {
  bytes_.fill(0x00);
  fill({0x0C00, 0x0FFF}, 0xFF);
  fill(map_.info, 0xFF);
  fill(map_.main, 0xFF);
  bytes_[kChipIdAddress] = static_cast<uint8_t>(chipId >> 8);
  bytes_[kChipIdAddress + 1] = static_cast<uint8_t>(chipId);
  bytes_[kVersionAddress] = static_cast<uint8_t>(bslVersion >> 8);
  bytes_[kVersionAddress + 1] = static_cast<uint8_t>(bslVersion);
}

void Memory::fill(const Range &r, uint8_t value) {
  for (uint32_t a = r.first; a <= r.last; ++a) bytes_[a] = value;
}

Cell Memory::cell(uint32_t address) const {
  address &= 0xFFFF;
  if (address < 0x0200) return Cell::kRegister;
  if (vandrel::parts::kLoaderRam.contains(address)) return Cell::kLoaderRam;
  if (isRam(address)) return Cell::kRam;
  if (isFlash(address)) return Cell::kFlash;
  if (vandrel::parts::kLoaderRom.contains(address)) return Cell::kRom;
  return Cell::kVacant;
}

bool Memory::write(uint32_t address, uint8_t value) {
  address &= 0xFFFF;
  if (isRam(address)) {
    bytes_[address] = value;
    return true;
  }
  if (isFlash(address)) {
    bytes_[address] &= value;
    return bytes_[address] == value;
  }
  return false;  // ROM or nothing: the byte does not read back
}

void Memory::force(uint32_t address, uint8_t value) {
  address &= 0xFFFF;
  if (isRam(address) || isFlash(address)) bytes_[address] = value;
}

bool Memory::eraseSegment(uint32_t address) {
  if (map_.main.contains(address)) {
    const uint32_t first =
        std::max(address & ~(kMainSegment - 1), map_.main.first);
    const uint32_t last =
        std::min(address | (kMainSegment - 1), map_.main.last);
    fill({first, last}, 0xFF);
    return true;
  }
  if (map_.info.contains(address)) {
    const uint32_t segment = map_.infoSegment;
    uint32_t first = address - (address - map_.info.first) % segment;
    fill({first, first + segment - 1}, 0xFF);
    return true;
  }
  return false;
}

void Memory::eraseMain() { fill(map_.main, 0xFF); }
void Memory::eraseInfo(bool segmentA) {
  for (uint32_t a = map_.info.first; a <= map_.info.last; ++a)
    if (segmentA || !kInfoSegmentA.contains(a)) bytes_[a] = 0xFF;
}

SegmentA Memory::segmentA() const {
  SegmentA s;
  for (size_t i = 0; i < s.size(); ++i) s[i] = bytes_[kInfoSegmentA.first + i];
  return s;
}

void Memory::setSegmentA(const SegmentA &s) {
  for (size_t i = 0; i < s.size(); ++i) bytes_[kInfoSegmentA.first + i] = s[i];
}

bool Memory::isErased(uint32_t address, uint32_t count) const {
  for (uint32_t i = 0; i < count; ++i)
    if (read(address + i) != 0xFF) return false;
  return true;
}

bool Memory::load(const std::string &path, std::string &error) {
  FILE *f = fopen(path.c_str(), "rb");
  if (f == nullptr) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  std::vector<uint8_t> image(0x10001);
  size_t n = fread(image.data(), 1, image.size(), f);
  fclose(f);
  if (n != 0x10000) {
    error = path + " is not a 65536-byte memory image";
    return false;
  }
  for (uint32_t a = 0; a < 0x10000; ++a)
    if (isFlash(a) || isRam(a)) bytes_[a] = image[a];
  return true;
}

bool Memory::writeDump(const std::string &path, std::string &error) const {
  std::string tmp = path + ".part";
  FILE *f = fopen(tmp.c_str(), "wb");
  if (f == nullptr) {
    error = "cannot write " + tmp + ": " + std::strerror(errno);
    return false;
  }
  bool ok = fwrite(bytes_.data(), 1, bytes_.size(), f) == bytes_.size();
  ok = fclose(f) == 0 && ok;
  if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace sim
