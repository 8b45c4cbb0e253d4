// SPDX-License-Identifier: MIT
#include "Vandrel.h"
#include "common/registry.h"
#include "util/export.h"

using vandrel::common::EntryHandle;

VANDREL_EXPORT int isMcuNubPresent(void) {
  logMessage("looking for mcu nub...");
  const EntryHandle entry(
      vandrel::common::registryEntryFromPath("NxDeviceTree:/arm-io/mcu0"));
  if (!entry) {
    logMessage("no entry from path!\n");
    return 0;
  }
  // Reached by path is not enough: a link that leads out of the device tree
  // is not the MCU's node.
  if (vandrel::common::registryEntryInPlane(entry.get(), "NxDeviceTree")) {
    logMessage("entry found!\n");
    return 1;
  }
  logMessage("no entry in plane!\n");
  return 0;
}
