// SPDX-License-Identifier: MIT
#include "support/ti_txt_images.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "support/child_process.h"

namespace vandrel::test {
namespace {

std::vector<uint8_t> readFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                              std::istreambuf_iterator<char>());
}

// The flat 64 KiB image with every hole set to `fill`.
bool convert(const std::string &input, const std::string &inputFormat,
             const std::string &output, const char *fill, std::string &error,
             std::vector<uint8_t> &bytes) {
  const ProgramRun run =
      runProgram({"srec_cat", input, inputFormat, "-fill", fill, "0x0000",
                  "0x10000", "-o", output, "-binary"});
  if (run.exitCode != 0) {
    error = "srec_cat failed: " + run.output;
    return false;
  }
  bytes = readFile(output);
  if (bytes.size() != 0x10000) {
    error = "srec_cat wrote " + std::to_string(bytes.size()) + " bytes";
    return false;
  }
  return true;
}

}  // namespace

std::vector<uint8_t> patternBytes(size_t count, uint32_t seed) {
  std::vector<uint8_t> bytes(count);
  uint32_t state = seed * 2654435761u + 1;
  for (uint8_t &b : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    b = static_cast<uint8_t>(state >> 8);
  }
  return bytes;
}

bool writeTiTxt(const std::string &path,
                const std::vector<ImageSection> &sections,
                const std::string &lineEnd, size_t bytesPerLine) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  char text[16];
  for (const ImageSection &section : sections) {
    snprintf(text, sizeof text, "@%04X", section.address);
    out << text << lineEnd;
    for (size_t i = 0; i < section.bytes.size(); i += bytesPerLine) {
      for (size_t j = i; j < section.bytes.size() && j < i + bytesPerLine;
           ++j) {
        snprintf(text, sizeof text, j == i ? "%02X" : " %02X",
                 section.bytes[j]);
        out << text;
      }
      out << lineEnd;
    }
  }
  out << "q" << lineEnd;
  return static_cast<bool>(out);
}

std::optional<ReferenceImage> readWithSrecCat(const std::string &path,
                                              const std::string &scratchDir,
                                              std::string &error,
                                              const std::string &inputFormat) {
  // Two conversions with different fills: a byte that differs between them
  // is a hole, one that agrees is the image's own.
  std::vector<uint8_t> high, low;
  if (!convert(path, inputFormat, scratchDir + "/reference-ff.bin", "0xFF",
               error, high) ||
      !convert(path, inputFormat, scratchDir + "/reference-00.bin", "0x00",
               error, low)) {
    return std::nullopt;
  }
  ReferenceImage image{high, std::vector<bool>(0x10000)};
  for (size_t a = 0; a < 0x10000; ++a) image.defined[a] = high[a] == low[a];
  return image;
}

std::string flashDifference(const std::vector<uint8_t> &flash,
                            const ReferenceImage &reference) {
  if (flash.size() != 0x10000) return "no dump";
  int wrong = 0;
  size_t first = 0;
  for (size_t a = 0; a < flash.size(); ++a) {
    if (reference.defined[a] && flash[a] != reference.bytes[a]) {
      if (wrong++ == 0) first = a;
    }
  }
  if (wrong == 0) return {};
  char where[24];
  snprintf(where, sizeof where, "0x%04zX", first);
  return std::to_string(wrong) + " bytes differ, the first at " + where;
}

}  // namespace vandrel::test
