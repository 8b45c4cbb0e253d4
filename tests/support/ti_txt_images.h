// SPDX-License-Identifier: MIT
// TI-TXT images for end-to-end tests, and their reference contents as an
// independent reader (srec_cat, package srecord) sees them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vandrel::test {

struct ImageSection {
  uint32_t address = 0;
  std::vector<uint8_t> bytes;
};

// `count` bytes of a fixed pseudo-random pattern (the same for one seed).
std::vector<uint8_t> patternBytes(size_t count, uint32_t seed);

// Writes the sections as TI-TXT: an "@" line per section, data lines of at
// most bytesPerLine values, upper-case hex, the closing "q"; every line ends
// with lineEnd. Returns false when the file cannot be written.
bool writeTiTxt(const std::string &path,
                const std::vector<ImageSection> &sections,
                const std::string &lineEnd = "\n", size_t bytesPerLine = 16);

// The 64 KiB address space as srec_cat reads a TI-TXT file: `bytes` holds
// the image's bytes with holes as 0xFF, `defined` marks the bytes the image
// gives.
struct ReferenceImage {
  std::vector<uint8_t> bytes;
  std::vector<bool> defined;
};

// Converts with srec_cat in `scratchDir`; nothing when srec_cat is missing or
// fails (the reason goes to `error`). `inputFormat` is srec_cat's option for
// the file's format: "-ti-txt", "-intel", "-motorola", "-binary".
std::optional<ReferenceImage> readWithSrecCat(
    const std::string &path, const std::string &scratchDir, std::string &error,
    const std::string &inputFormat = "-ti-txt");

// Compares a 64 KiB dump with the image where the image gives bytes: empty
// when they all hold, else how many differ and where the first is.
std::string flashDifference(const std::vector<uint8_t> &flash,
                            const ReferenceImage &reference);

}  // namespace vandrel::test
