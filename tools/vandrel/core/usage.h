// SPDX-License-Identifier: MIT
// What vandrel says about its command line: --help, the line after a usage
// error, --version. Built from the tables of core/options.h.
#pragma once

#include <string>

#include "core/options.h"

namespace vandrel::cli {

// The text of --help: the command's usage, options and the exit codes.
std::string usageText(const std::string &programName, CommandId command);
// The line after a usage error: where the whole usage is.
std::string shortUsage(const std::string &programName, CommandId command);
// The text of --version.
std::string versionText();

}  // namespace vandrel::cli
