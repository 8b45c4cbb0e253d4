// SPDX-License-Identifier: MIT
// Read-back of the MCU's memory as the client tells it: how what came back
// compares with what should be there, and the final lines. The library
// reads (in loader-sized blocks of whole words).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/memory_image.h"

namespace vandrel::cli {

struct Difference {
  uint32_t address;
  uint8_t expected;
  uint8_t found;
  bool operator==(const Difference &) const = default;
};

// What the library's verification found (VandrelVerifyResult).
struct Comparison {
  size_t differing = 0;           // bytes that differ, all of them
  std::vector<Difference> first;  // the lowest few, lowest first
};

// "0xC003: expected 0x12, found 0x10", one per kept difference.
std::vector<std::string> describeDifferences(const Comparison &comparison);

// The steps of a session with the loader outside a job, for the final line.
enum class SessionStep { kEnter, kSync, kUnlock, kSpeed, kRead, kLeave, kDone };

// "unlocking the loader", for "failed ... while unlocking the loader".
std::string_view sessionStepDescription(SessionStep step);

// The final line of a flash that the read-back confirmed: the job's own
// line and the time the read-back took.
std::string verifiedLine(const std::string &flashedLine, double seconds);
// The final line of a flash whose read-back differs from the image.
std::string mismatchLine(const Comparison &comparison);
// The final line of a flash whose read-back could not be made.
std::string readBackFailedLine(std::string_view statusName, int status,
                               SessionStep step);

// "A-B" in hexadecimal (an optional 0x each), inclusive, within 0x0000 to
// 0xFFFF and A <= B. Unset, with the reason in `error`, when it is not.
std::optional<AddressRange> parseAddressRange(std::string_view text,
                                              std::string &error);

}  // namespace vandrel::cli
