// SPDX-License-Identifier: MIT
#include "platform/skip_switch.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "Vandrel.h"
#include "common/registry.h"
#include "driver/log.h"
#include "platform/tool_run.h"
#include "util/export.h"

namespace {

constexpr int kMaxExaminedArguments = 16;
constexpr const char *kSwitch = "skip_mcu_reflash";
constexpr size_t kMaxToolOutput = 4096;
// The firmware-variable tool prints one variable; one that takes longer than
// this is stuck, and the boot must not wait on it.
constexpr auto kToolTimeLimit = std::chrono::seconds(2);

}  // namespace

extern "C" bool isMcuFlashSkipVarPresent_bootArgs(char *text) {
  if (text == nullptr) return false;
  bool found = false;
  char *rest = nullptr;
  // The count is tested before the next split, so the argument after the
  // sixteenth is neither examined nor cut off.
  for (int examined = 0; examined < kMaxExaminedArguments; ++examined) {
    char *argument = strtok_r(examined == 0 ? text : nullptr, " ", &rest);
    if (argument == nullptr) break;
    if (strstr(argument, kSwitch) != nullptr) {
      VANDREL_PRINT_LINE("%s\n", "Found skip_mcu_reflash boot-arg!");
      found = true;
    }
  }
  return found;
}

VANDREL_EXPORT bool isMcuFlashSkipVarPresent_regnet(void) {
  using namespace vandrel::host;
  // The root entry only shows that the registry can be reached.
  const EntryHandle root(registryGetRootEntry());
  if (!root) {
    VANDREL_PRINT_LINE("%s\n", "NxRegistryGetRootEntry failed");
    return false;
  }
  const EntryHandle options(registryEntryFromPath("NxDeviceTree:/options"));
  if (!options) {
    VANDREL_PRINT_LINE("%s\n", "NxRegistryEntryFromPath failed");
    return false;
  }
  char bootArgs[255];
  uint32_t size = sizeof bootArgs;
  if (registryEntryGetProperty(options.get(), "boot-args", bootArgs, &size) !=
      0) {
    VANDREL_PRINT_LINE("%s\n", "NxRegistryEntryGetProperty failed");
    return false;
  }
  // The text is what was read, up to a NUL among those bytes. Without one it
  // is terminated right after the bytes read; when they fill the whole
  // buffer, the last one gives way to the terminator, so the text stays
  // within 255 characters including it and nothing past the bytes read is
  // ever looked at.
  if (memchr(bootArgs, '\0', size) == nullptr) {
    bootArgs[size < sizeof bootArgs ? size : sizeof bootArgs - 1] = '\0';
  }
  VANDREL_PRINT_LINE("Regnet: boot-args: %s\n", bootArgs);
  return isMcuFlashSkipVarPresent_bootArgs(bootArgs);
}

VANDREL_EXPORT bool isMcuFlashSkipVarPresent_nvram(void) {
  // The tool as "nvram boot-args 2>/dev/null" would run it, but from the
  // system's own folders: a library that may run as root never runs the
  // first nvram on a caller's PATH.
  const vandrel::platform::ToolResult run = vandrel::platform::runTool(
      "nvram", {"boot-args"}, kToolTimeLimit, kMaxToolOutput);
  char value[768];
  // The width keeps a value longer than 767 characters inside the buffer;
  // such a value is examined as far as it was read.
  const int converted =
      run.ran ? sscanf(run.output.c_str(), "boot-args %767[^\n]", value) : 0;
  // Output whose first word is not "boot-args", or that ends before the
  // value, converts nothing: the buffer was never filled and is not looked
  // at. A missing tool, one killed by a signal or at the time limit, and one
  // that exits with a status other than 0 all answer false.
  if (!run.exited || run.exitCode != 0 || converted != 1) return false;
  return isMcuFlashSkipVarPresent_bootArgs(value);
}
