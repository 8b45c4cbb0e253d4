// SPDX-License-Identifier: MIT
// `vandrel check`: a wiring and permission doctor. It opens the device,
// drives reset and TEST, asks the loader for a synchronisation after the
// entry sequence and the application for its calibration answer after a
// plain reset, and when the loader stays silent tries the other wirings of
// the two lines. It sends no password and no erase (core/wiring_check.h).
#pragma once

#include <string>

#include "core/options.h"

namespace vandrel::cli {

int runCheck(const Options &options, const std::string &programName);

}  // namespace vandrel::cli
