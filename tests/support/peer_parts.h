// SPDX-License-Identifier: MIT
// The MCU part each real image in ../shared/peer-images was made for (its
// SOURCES.md): a test flashes it on a simulator set to that part, and checks
// the flash against that part's map.
#pragma once

#include <string>
#include <string_view>

#include "common/part_table.h"

namespace vandrel::test {

inline const vandrel::parts::Part &peerImagePart(std::string_view file) {
  struct Row {
    std::string_view prefix;
    const char *part;
  };
  static constexpr Row kRows[] = {
      {"NP34-", "G2955"},        // G2955 firmware, main flash from 0x2100
      {"NP25-", "G2553"},        // G2553 calculator
      {"msptool-", "G2553"},     // G2553 blinky
      {"MSP430-BSL-", "G2553"},  // G2553 example and its vector table
      // A loader for F14x RAM, at 0x0220.
      {"python-msp430-tools-BL_150S_14x", "F149"},
  };
  for (const Row &row : kRows) {
    if (file.substr(0, row.prefix.size()) == row.prefix) {
      return *vandrel::parts::findPart(row.part);
    }
  }
  // BSL430.NET's flash image at 0x8000-0xFFFF fits the default part.
  return vandrel::parts::defaultPart();
}

}  // namespace vandrel::test
