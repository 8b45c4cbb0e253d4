// SPDX-License-Identifier: MIT
// The transfer of an image text that is already in memory: the flash job
// writes the text its survey read, so that what was erased for is what is
// written, whatever has happened to the file since.
#pragma once

#include <cstdint>
#include <string_view>

namespace vandrel::image {

// transferMSP430TXTFile on `text` in place of a file's contents: the same
// chunk table, checks, log lines, progress and statuses.
int transferImageText(int fd, std::string_view text, uint32_t addressOffset,
                      uint32_t minAddress, uint32_t maxAddress,
                      uint32_t progressStart, uint32_t progressRange);

}  // namespace vandrel::image
