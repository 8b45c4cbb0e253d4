// SPDX-License-Identifier: MIT
// What a reader of an image format makes of a file: the bytes at their
// addresses, or why the file is refused, and notes on what it skipped.
// The readers take the whole file in memory and never read past it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "image/image_bytes.h"

namespace vandrel::image::formats {

enum class DecodeFault {
  kNone,
  kMalformed,  // syntax, a truncated record, a checksum, a missing end
  kOverlap,    // two records or segments give one address
  kOutside,    // a byte outside 0x0000-0xFFFF
  kForeign,    // an ELF file for another machine, class or byte order
};

struct DecodedImage {
  ImageBytes image;
  DecodeFault fault = DecodeFault::kNone;
  // What is wrong, naming the line, record or program header, e.g.
  // "line 3: the checksum is 0x41, the record's bytes need 0x40".
  std::string error;
  // What was read but not used, e.g. a start address record.
  std::vector<std::string> notes;

  bool ok() const { return fault == DecodeFault::kNone; }
};

// Places bytes into a DecodedImage with the checks every format shares:
// each byte within 0x0000-0xFFFF and given once.
class ImagePlacer {
 public:
  explicit ImagePlacer(DecodedImage &out) : out_(out) {}

  // Puts `bytes` at `address` on; `where` names the record for a refusal
  // ("line 4"). False, with the fault set, when a byte falls outside the
  // address space or another record gave it already.
  bool place(uint64_t address, std::span<const uint8_t> bytes,
             const std::string &where);

 private:
  DecodedImage &out_;
  // Which record gave each address, for the message of an overlap.
  std::vector<std::string> givers_;
  std::vector<uint32_t> giverOf_ = std::vector<uint32_t>(kAddressSpace, 0);
};

// Sets the fault and the error; returns false, for `return refuse(...)`.
bool refuse(DecodedImage &out, DecodeFault fault, std::string error);

// A count or offset in decimal (all of them are far below 2^63).
std::string decimalOf(uint64_t value);

// "0x1F" style, two or more upper-case digits.
std::string hexByte(unsigned value);
// "0xC000" style, at least four upper-case digits.
std::string hexAddress(uint64_t value);

}  // namespace vandrel::image::formats
