// SPDX-License-Identifier: MIT
// vandrel read and vandrel info: sessions with the MCU's loader outside a
// flash job.
#pragma once

#include <string>

#include "core/options.h"

namespace vandrel::cli {

int runRead(const Options &options, const std::string &programName);
int runInfo(const Options &options, const std::string &programName);

}  // namespace vandrel::cli
