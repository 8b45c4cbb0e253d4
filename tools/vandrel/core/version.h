// Versions that vandrel --version states without loading the library's job.
#pragma once

namespace vandrel::cli {

inline constexpr const char *kToolVersion = "1.0.0";
// The version in the banner of the libVandrel this tool was built against.
// The library prints its banner only when Vandrel runs, and asking it would
// start a flashing job, so --version states the version known at build time.
inline constexpr const char *kLibraryVersion = "01.11";

}  // namespace vandrel::cli
