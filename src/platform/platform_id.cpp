// SPDX-License-Identifier: MIT
#include <stdio.h>
#include <string.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "Vandrel.h"
#include "common/registry.h"
#include "driver/log.h"
#include "util/export.h"

namespace vandrel {
namespace {

using vandrel::common::EntryHandle;
using vandrel::common::ObjectHandle;

struct RevisionRow {
  uint32_t revision;
  int id;
  const char *line;
};

struct BoardRow {
  const char *prefix;
  size_t length;
  const char *foundLine;
  // The id of the board; for boards with revisions, the final hardware's id,
  // also taken when the revision cannot be read.
  int id;
  std::span<const RevisionRow> revisions;  // empty: revision not read
};

constexpr RevisionRow kR52Revisions[] = {
    {15, 2, "proto0"},
    {14, 3, "proto1"},
    {13, 4, "proto2"},
};
constexpr RevisionRow kR57Revisions[] = {
    {15, 7, "Dev0A"},
    {14, 8, "Dev0B"},
    {8, 9, "Poc"},
};

// Compared in this order, the first match decides: R52v must come before
// R52, whose prefix it shares.
constexpr BoardRow kBoards[] = {
    {"M40", 3, "M40 platform found", 1, {}},
    {"R52v", 4, "R52v platform found", 6, {}},
    {"R52", 3, "R52 platform found", 5, kR52Revisions},
    {"R57", 3, "R57 platform found", 10, kR57Revisions},
};

constexpr const char *kFinalHardware = "final hardware";

// The first four bytes of "board-rev", little-endian. A property shorter
// than four bytes is taken as missing: nothing beyond its bytes is read.
std::optional<uint32_t> boardRevision(
    const vandrel::common::RegistryEntry *mcu) {
  const ObjectHandle property(
      vandrel::common::registryEntryCopyProperty(mcu, "board-rev"));
  if (!property) return std::nullopt;
  const std::span<const uint8_t> bytes =
      vandrel::common::registryObjectBytes(property.get());
  if (bytes.size() < 4) return std::nullopt;
  return static_cast<uint32_t>(bytes[0]) |
         static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 |
         static_cast<uint32_t>(bytes[3]) << 24;
}

int revisionId(const BoardRow &board) {
  const EntryHandle mcu(
      vandrel::common::registryEntryFromPath("NxDeviceTree:/arm-io/mcu0"));
  if (!mcu) {
    VANDREL_PRINT_LINE("%s\n", "NxRegistryEntryFromPath failed");
    return board.id;
  }
  const std::optional<uint32_t> revision = boardRevision(mcu.get());
  if (!revision) return board.id;
  for (const RevisionRow &row : board.revisions) {
    if (row.revision == *revision) {
      VANDREL_PRINT_LINE("%s\n", row.line);
      return row.id;
    }
  }
  VANDREL_PRINT_LINE("%s\n", kFinalHardware);
  return board.id;
}

}  // namespace
}  // namespace vandrel

VANDREL_EXPORT int getHardwarePlatformId_regnet(void) {
  using namespace vandrel;
  const vandrel::common::EntryHandle root(
      vandrel::common::registryEntryFromPath("NxService:/"));
  if (!root) {
    VANDREL_PRINT_LINE("%s\n", "NxRegistryEntryFromPath failed");
    return 0;
  }
  char name[128];
  if (vandrel::common::registryEntryGetName(root.get(), name) != 0) {
    VANDREL_PRINT_LINE("%s\n", "NxRegistryEntryGetName failed");
    return 0;
  }
  VANDREL_PRINT_LINE("Regnet: root name: %s\n", name);
  for (const BoardRow &board : kBoards) {
    if (strncmp(name, board.prefix, board.length) != 0) continue;
    VANDREL_PRINT_LINE("%s\n", board.foundLine);
    return board.revisions.empty() ? board.id : revisionId(board);
  }
  return 0;
}
