// SPDX-License-Identifier: MIT
// Where the built programs and the shared test data are, as the build
// configured them. An empty path means that program is not part of the build.
#pragma once

#include <string>

namespace vandrel::test {

inline constexpr const char *kSourceDir = VANDREL_SOURCE_DIR;
inline constexpr const char *kPeerImagesDir = VANDREL_PEER_IMAGES_DIR;
inline constexpr const char *kLibraryPath = VANDREL_LIBRARY_PATH;
inline constexpr const char *kSimPath = VANDREL_SIM_PATH;
inline constexpr const char *kCliPath = VANDREL_CLI_PATH;
inline constexpr const char *kE2eClientPath = VANDREL_E2E_CLIENT_PATH;
inline constexpr const char *kLibraryCallerPath = VANDREL_LIBRARY_CALLER_PATH;
inline constexpr const char *kOwnNamesPath = VANDREL_OWN_NAMES_PATH;
inline constexpr const char *kLineStandInPath = VANDREL_LINE_STAND_IN_PATH;
inline constexpr const char *kStandInProbePath = VANDREL_STAND_IN_PROBE_PATH;

// The repository's sample firmware, the image most client tests flash.
inline std::string sampleImage() {
  return std::string(kSourceDir) + "/examples/sample-firmware.txt";
}

}  // namespace vandrel::test
