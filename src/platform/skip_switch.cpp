// SPDX-License-Identifier: MIT
#include "platform/skip_switch.h"

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "Vandrel.h"
#include "common/registry.h"
#include "common/unique_stream.h"
#include "driver/log.h"
#include "util/export.h"

namespace {

constexpr int kMaxExaminedArguments = 16;
constexpr const char *kSwitch = "skip_mcu_reflash";
constexpr size_t kMaxToolOutput = 4096;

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
  vandrel::UniqueStream pipe =
      vandrel::UniqueStream::runCommand("nvram boot-args 2>/dev/null", "r");
  // A command that cannot be started has no output to read.
  if (!pipe) return false;
  // Read whole with plain reads, so that a caller's signal (EINTR) neither
  // cuts the output short, as it would a stdio read, nor leaves the tool
  // blocked on a full pipe; what goes beyond the first 4 KiB is read and
  // dropped.
  std::string output;
  char block[512];
  for (;;) {
    const ssize_t got = read(fileno(pipe.get()), block, sizeof block);
    if (got == -1 && errno == EINTR) continue;
    if (got <= 0) break;
    if (output.size() < kMaxToolOutput) {
      output.append(block, std::min(static_cast<size_t>(got),
                                    kMaxToolOutput - output.size()));
    }
  }
  char value[768];
  // The width keeps a value longer than 767 characters inside the buffer;
  // such a value is examined as far as it was read.
  const int converted = sscanf(output.c_str(), "boot-args %767[^\n]", value);
  const int status = pipe.close();
  // Output whose first word is not "boot-args", or that ends before the
  // value, converts nothing: the buffer was never filled and is not looked
  // at. A status other than 0 includes a tool that is missing (the shell's
  // 127) and one killed by a signal.
  if (status != 0 || converted != 1) return false;
  return isMcuFlashSkipVarPresent_bootArgs(value);
}
