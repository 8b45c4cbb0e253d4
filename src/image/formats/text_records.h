// SPDX-License-Identifier: MIT
// What the two line-based record formats (Intel HEX, S-record) share: lines
// ended by LF, CR LF or CR, numbered as an editor numbers them, and records
// written as pairs of hexadecimal digits.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vandrel::image::formats {

// Calls `line` for each line without its line end, with its number (from
// 1), until it returns false. Returns false when a call did.
bool forEachLine(
    std::string_view content,
    const std::function<bool(int number, std::string_view text)> &line);

// The line without trailing blanks (space, tab).
std::string_view withoutTrailingBlanks(std::string_view text);
// True when the line holds blanks at most.
bool isBlank(std::string_view text);

// The bytes that pairs of hexadecimal digits (either case) spell; unset
// when a character is no hexadecimal digit or the count is odd.
std::optional<std::vector<uint8_t>> hexPairs(std::string_view digits);

// Appends each byte as two upper-case hexadecimal digits.
void appendHexPairs(std::string &text, std::span<const uint8_t> bytes);

// The first character of `text` that is no hexadecimal digit, or npos.
size_t firstNonHex(std::string_view text);

}  // namespace vandrel::image::formats
