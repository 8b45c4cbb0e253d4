// SPDX-License-Identifier: MIT
// The search for the skip switch, shared by the registry and tool probes.
#pragma once

// True when one of the first 16 space-separated arguments of text contains
// "skip_mcu_reflash"; prints "Found skip_mcu_reflash boot-arg!" for each one.
// Splits text in place: the spaces that end examined arguments become NULs.
// Internal to the library.
extern "C" bool isMcuFlashSkipVarPresent_bootArgs(char *text);
