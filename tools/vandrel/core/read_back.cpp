// SPDX-License-Identifier: MIT
#include "core/read_back.h"

#include <algorithm>
#include <cstdio>

namespace vandrel::cli {

std::vector<std::string> describeDifferences(const Comparison &comparison) {
  std::vector<std::string> lines;
  for (const Difference &d : comparison.first) {
    char line[64];
    std::snprintf(line, sizeof line, "0x%04X: expected 0x%02X, found 0x%02X",
                  d.address, d.expected, d.found);
    lines.emplace_back(line);
  }
  return lines;
}

std::string_view sessionStepDescription(SessionStep step) {
  switch (step) {
    case SessionStep::kEnter:
      return "entering the loader";
    case SessionStep::kSync:
      return "waiting for the loader's answer";
    case SessionStep::kUnlock:
      return "unlocking the loader";
    case SessionStep::kSpeed:
      return "raising the line speed";
    case SessionStep::kRead:
      return "reading the memory";
    case SessionStep::kLeave:
      return "leaving the loader";
    case SessionStep::kDone:
      break;
  }
  return "finishing";
}

std::string verifiedLine(const std::string &flashedLine, double seconds) {
  char tail[64];
  std::snprintf(tail, sizeof tail, "; verified by read-back in %.1f s",
                seconds);
  return flashedLine + tail;
}

std::string mismatchLine(const Comparison &comparison) {
  std::string line =
      "vandrel: verification failed: " + std::to_string(comparison.differing) +
      (comparison.differing == 1 ? " byte differs" : " bytes differ") +
      " from the image, the loader acknowledged every block (";
  const std::vector<std::string> differences = describeDifferences(comparison);
  for (size_t i = 0; i < differences.size(); ++i) {
    line += (i == 0 ? "" : "; ") + differences[i];
  }
  if (comparison.differing > differences.size()) line += "; ...";
  return line + "); flash the MCU again, and if it recurs, suspect its flash";
}

std::string readBackFailedLine(std::string_view statusName, int status,
                               SessionStep step) {
  return "vandrel: the MCU was flashed, but its read-back failed with " +
         std::string(statusName) + " (" + std::to_string(status) + ") while " +
         std::string(sessionStepDescription(step)) +
         ": the flash is not verified";
}

namespace {

// One hexadecimal address of 1 to 4 digits after an optional 0x.
std::optional<uint32_t> parseAddress(std::string_view text) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
  }
  if (text.empty() || text.size() > 4) return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    value = value * 16 + static_cast<uint32_t>(digit);
  }
  return value;
}

}  // namespace

std::optional<AddressRange> parseAddressRange(std::string_view text,
                                              std::string &error) {
  const size_t dash = text.find('-');
  if (dash == std::string_view::npos) {
    error = "a range is FIRST-LAST in hexadecimal, e.g. C000-FFFF";
    return std::nullopt;
  }
  const auto first = parseAddress(text.substr(0, dash));
  const auto last = parseAddress(text.substr(dash + 1));
  if (!first || !last) {
    error = "a range's ends are hexadecimal addresses from 0000 to FFFF";
    return std::nullopt;
  }
  if (*first > *last) {
    error = "a range's first address must not lie above its last";
    return std::nullopt;
  }
  return AddressRange{*first, *last + 1};
}

}  // namespace vandrel::cli
