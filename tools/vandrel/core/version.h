// SPDX-License-Identifier: MIT
// Versions that vandrel --version states without loading the library's job.
#pragma once

#include "vandrel_config.h"

namespace vandrel::cli {

// The tool is released with the library, under the project's one version.
inline constexpr const char *kToolVersion = config::kVersion;
// The version in the banner of the libVandrel this tool was built against.
// The library prints its banner only when Vandrel runs, and asking it would
// start a flashing job, so --version states the version known at build time.
inline constexpr const char *kLibraryVersion = config::kBannerVersion;

}  // namespace vandrel::cli
