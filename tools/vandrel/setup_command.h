// SPDX-License-Identifier: MIT
// `vandrel setup`: writes a lasting registry that describes the board (its
// MCU node, board name and revision, and how reset and TEST are wired), so
// that later flashes need only `vandrel --device DEVICE --image FILE`.
#pragma once

#include <string>

#include "core/options.h"

namespace vandrel::cli {

// Returns the process's exit code.
int runSetup(const Options &options, const std::string &programName);

}  // namespace vandrel::cli
