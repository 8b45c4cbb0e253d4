// SPDX-License-Identifier: MIT
#include "image/formats/text_records.h"

namespace vandrel::image::formats {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool forEachLine(
    std::string_view content,
    const std::function<bool(int number, std::string_view text)> &line) {
  int number = 1;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = start;
    while (end < content.size() && content[end] != '\n' &&
           content[end] != '\r') {
      ++end;
    }
    if (!line(number, content.substr(start, end - start))) return false;
    if (end < content.size() && content[end] == '\r' &&
        end + 1 < content.size() && content[end + 1] == '\n') {
      ++end;
    }
    start = end + 1;
    ++number;
  }
  return true;
}

std::string_view withoutTrailingBlanks(std::string_view text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
    text.remove_suffix(1);
  }
  return text;
}

bool isBlank(std::string_view text) {
  return withoutTrailingBlanks(text).empty();
}

std::optional<std::vector<uint8_t>> hexPairs(std::string_view digits) {
  if (digits.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> bytes;
  bytes.reserve(digits.size() / 2);
  for (size_t i = 0; i < digits.size(); i += 2) {
    const int high = hexValue(digits[i]);
    const int low = hexValue(digits[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<uint8_t>(high * 16 + low));
  }
  return bytes;
}

size_t firstNonHex(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (hexValue(text[i]) < 0) return i;
  }
  return std::string_view::npos;
}

void appendHexPairs(std::string &text, std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (const uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 0x0F];
  }
}

}  // namespace vandrel::image::formats
