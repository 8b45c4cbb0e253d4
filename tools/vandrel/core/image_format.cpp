// SPDX-License-Identifier: MIT
#include "core/image_format.h"

#include <array>
#include <cctype>

namespace vandrel::cli {
namespace {

constexpr std::string_view kTiTxtEndings[] = {".txt"};
constexpr std::string_view kIntelHexEndings[] = {".hex", ".ihex"};
constexpr std::string_view kSrecordEndings[] = {".srec", ".s19", ".s28", ".s37",
                                                ".mot"};
constexpr std::string_view kRawEndings[] = {".bin"};

constexpr auto kFormats = std::to_array<FormatRow>({
    {ImageFormat::kTiTxt, "ti-txt", "TI-TXT", true, kTiTxtEndings},
    {ImageFormat::kIntelHex, "ihex", "Intel HEX", true, kIntelHexEndings},
    {ImageFormat::kSrecord, "srec", "S-record", true, kSrecordEndings},
    {ImageFormat::kElf, "elf", "ELF", true, {}},
    {ImageFormat::kRaw, "raw", "raw bytes", false, kRawEndings},
});

}  // namespace

const FormatRow &formatRow(ImageFormat format) {
  for (const FormatRow &row : kFormats) {
    if (row.format == format) return row;
  }
  return kFormats.front();
}

const FormatRow *findFormat(std::string_view name) {
  for (const FormatRow &row : kFormats) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

std::string formatNames(bool readableOnly) {
  std::string names;
  for (const FormatRow &row : kFormats) {
    if (readableOnly && !row.readable) continue;
    if (!names.empty()) names += ", ";
    names += row.name;
  }
  return names;
}

bool looksLikeRawBytes(std::string_view content) {
  const std::string_view head = content.substr(0, 512);
  size_t binary = 0;
  for (const unsigned char c : head) {
    if (c == 0) return true;
    const bool text =
        (c >= 0x20 && c < 0x7F) || c == '\t' || c == '\r' || c == '\n';
    if (!text) ++binary;
  }
  return !head.empty() && binary * 8 > head.size();
}

ImageFormat formatForOutputName(const std::string &path) {
  for (const FormatRow &row : kFormats) {
    for (std::string_view ending : row.endings) {
      if (nameEndsWith(path, ending)) return row.format;
    }
  }
  return ImageFormat::kTiTxt;
}

bool nameEndsWith(std::string_view name, std::string_view ending) {
  if (name.size() < ending.size()) return false;
  const std::string_view tail = name.substr(name.size() - ending.size());
  for (size_t i = 0; i < tail.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(tail[i])) != ending[i]) {
      return false;
    }
  }
  return true;
}

int srecordAddressBytesFor(const std::string &path) {
  if (nameEndsWith(path, ".s28")) return 3;
  if (nameEndsWith(path, ".s37")) return 4;
  return 2;
}

bool wantsRawBytes(const std::string &path) {
  return formatForOutputName(path) == ImageFormat::kRaw;
}

}  // namespace vandrel::cli
