// SPDX-License-Identifier: MIT
// The state record of one board: what the library knows of its MCU between
// jobs, kept where a system update leaves it (VANDREL_STATE_DIR, else
// /var/lib/vandrel), one file per serial device.
#pragma once

#include "common/part_table.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace vandrel::driver {

using Password = std::array<uint8_t, 32>;
using SegmentA = std::array<uint8_t, 64>;

inline constexpr uint32_t kSegmentAFirst = parts::kSegmentA.first;
inline constexpr uint32_t kSegmentAEnd = parts::kSegmentA.last + 1;
inline constexpr Password kErasedPassword = [] {
  Password p{};
  p.fill(0xFF);
  return p;
}();

struct BoardState {
  // The MCU's vector table as the last job left it.
  Password password = kErasedPassword;
  // The last copy of segment A read with a valid checksum.
  std::optional<SegmentA> segmentA;
  // Set when the recorded password failed: the chip connected since may
  // be another one, and the copy is written back only on the caller's word.
  bool copyDoubtful = false;
  // Set while a job changes the MCU's password (from just before its erase
  // until the image's vector table is recorded): a job cut short then may
  // have left either password, and a refusal of the recorded one is its
  // own doing, not another chip's.
  bool changing = false;
};

bool segmentAValid(const SegmentA &segment);

// The record's file for `device`; empty when the name would not fit.
std::string statePath(const std::string &device);

// The record, or nothing when there is none or it is not one: a record that
// does not read whole is taken as no record, and `problem` says why (empty
// when there simply is none).
std::optional<BoardState> loadState(const std::string &device,
                                    std::string &problem);

// Writes the record whole (a new file renamed over the old one, synced), so
// that a job cut short leaves the old record or the new one. Creates the
// folder when missing. Returns false with the reason in `problem`.
bool saveState(const std::string &device, const BoardState &state,
               std::string &problem);

}  // namespace vandrel::driver
