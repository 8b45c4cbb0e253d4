// SPDX-License-Identifier: MIT
#include "core/part_check.h"

#include <vector>

#include "common/registry.h"

namespace vandrel::cli {
namespace {

// The first ranges are enough to see what kind of image it is.
constexpr size_t kRangesShown = 3;

}  // namespace

const parts::Part *boardPart(const std::optional<std::string> &option,
                             std::string &named) {
  if (option) {
    named = *option;
    return parts::findPart(*option);
  }
  named.clear();
  const common::EntryHandle mcu(
      common::registryEntryFromPath("NxDeviceTree:/arm-io/mcu0"));
  if (!mcu || !common::registryEntryGetText(mcu.get(), "part", named) ||
      named.empty()) {
    named.clear();
    return &parts::defaultPart();
  }
  return parts::findPart(named);
}

std::string outsideFlash(const MemoryImage &image, const parts::Part &part) {
  std::vector<parts::AddressRange> runs;
  for (const AddressRange &range : image.ranges()) {
    runs.push_back({range.first, range.end - 1});
  }
  const std::vector<parts::MemoryRefusal> refused =
      parts::refuseOutsideFlash(part, runs);
  std::string text;
  for (size_t i = 0; i < refused.size() && i < kRangesShown; ++i) {
    if (!text.empty()) text += "; ";
    text += parts::describe(refused[i]);
  }
  if (refused.size() > kRangesShown) {
    text += "; and " + std::to_string(refused.size() - kRangesShown) +
            " more ranges";
  }
  return text;
}

}  // namespace vandrel::cli
