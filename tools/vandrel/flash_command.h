// SPDX-License-Identifier: MIT
// `vandrel flash`: one call of Vandrel, shown as it runs, and its final line.
#pragma once

#include <string>

#include "core/options.h"

namespace vandrel::cli {

// Returns the process's exit code.
int runFlash(const Options &options, const std::string &programName);

}  // namespace vandrel::cli
