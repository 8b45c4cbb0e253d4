#include "platform/skip_switch.h"

#include <stdio.h>
#include <string.h>

#include "Vandrel.h"
#include "common/unique_stream.h"
#include "host/registry.h"
#include "util/export.h"

namespace {

constexpr int kMaxExaminedArguments = 16;
constexpr const char *kSwitch = "skip_mcu_reflash";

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
      puts("Found skip_mcu_reflash boot-arg!");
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
    puts("NxRegistryGetRootEntry failed");
    return false;
  }
  const EntryHandle options(registryEntryFromPath("NxDeviceTree:/options"));
  if (!options) {
    puts("NxRegistryEntryFromPath failed");
    return false;
  }
  char bootArgs[255];
  uint32_t size = sizeof bootArgs;
  if (registryEntryGetProperty(options.get(), "boot-args", bootArgs, &size) !=
      0) {
    puts("NxRegistryEntryGetProperty failed");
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
  printf("Regnet: boot-args: %s\n", bootArgs);
  return isMcuFlashSkipVarPresent_bootArgs(bootArgs);
}

VANDREL_EXPORT bool isMcuFlashSkipVarPresent_nvram(void) {
  vandrel::UniqueStream pipe =
      vandrel::UniqueStream::runCommand("nvram boot-args 2>/dev/null", "r");
  // A command that cannot be started has no output to read.
  if (!pipe) return false;
  char value[768];
  // The width keeps a value longer than 767 characters inside the buffer;
  // such a value is examined as far as it was read.
  const int converted = fscanf(pipe.get(), "boot-args %767[^\n]", value);
  const int status = pipe.close();
  // Output whose first word is not "boot-args", or that ends before the
  // value, converts nothing: the buffer was never filled and is not looked
  // at. A status other than 0 includes a tool that is missing (the shell's
  // 127) and one killed by a signal.
  if (status != 0 || converted != 1) return false;
  return isMcuFlashSkipVarPresent_bootArgs(value);
}
