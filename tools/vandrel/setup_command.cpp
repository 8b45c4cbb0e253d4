// SPDX-License-Identifier: MIT
#include "setup_command.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "core/board_registry.h"
#include "core/statuses.h"
#include "interrupt.h"
#include "vandrel_config.h"

namespace vandrel::cli {
namespace {

// A property's bytes as the summary shows them: the board revision is a
// number, the others are texts.
std::string shown(const RegistryFile &file) {
  if (file.path.ends_with("/board-rev") && file.bytes.size() == 4) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
      value = (value << 8) | static_cast<unsigned char>(file.bytes[i]);
    }
    return std::to_string(value) + " (4 bytes, little-endian)";
  }
  return file.bytes.empty() ? "(empty)" : "\"" + file.bytes + "\"";
}

}  // namespace

int runSetup(const Options &options, const std::string &programName) {
  const std::string problem = validateBoard(options.board);
  if (!problem.empty()) {
    std::fprintf(stderr, "%s setup: %s\n", programName.c_str(),
                 problem.c_str());
    return kExitUsage;
  }
  const std::string root =
      options.registryDir.value_or(config::kDefaultRegistry);
  if (registryExists(root) && !options.force) {
    std::fprintf(stderr,
                 "%s setup: %s already holds a registry; nothing was written "
                 "(--force replaces it)\n",
                 programName.c_str(), root.c_str());
    return kExitToolError;
  }
  const std::vector<RegistryFile> files = registryFiles(options.board);
  std::vector<std::string> kept;
  if (const std::string error =
          writeRegistry(root, files, options.force, &kept,
                        [] { return pendingStopSignal() != 0; });
      !error.empty()) {
    std::fflush(stdout);
    if (const int signal = pendingStopSignal(); signal != 0) {
      std::fprintf(stderr,
                   "%s setup: interrupted (%s): nothing was written; %s was "
                   "left as it was\n",
                   programName.c_str(),
                   std::string(stopSignalName(signal)).c_str(), root.c_str());
      return 128 + signal;
    }
    std::fprintf(stderr, "%s setup: %s\n", programName.c_str(), error.c_str());
    return kExitToolError;
  }
  // --quiet: the final line alone, as for every command.
  if (options.verbosity == Verbosity::kQuiet) {
    std::printf("%s setup: wrote the registry at %s\n", programName.c_str(),
                root.c_str());
    return kExitSuccess;
  }
  std::printf("Wrote the registry at %s:\n", root.c_str());
  for (const RegistryFile &file : files) {
    bool replaced = false;
    for (const std::string &line : kept) {
      replaced = replaced || line.rfind(file.path, 0) == 0;
    }
    if (!replaced) {
      std::printf("  %-40s %s\n", file.path.c_str(), shown(file).c_str());
    }
  }
  for (const std::string &line : kept) {
    std::printf("  %-40s kept as it was\n", line.c_str());
  }
  if (root == config::kDefaultRegistry) {
    std::printf("Flash with: %s --device DEVICE --image FIRMWARE.txt\n",
                programName.c_str());
  } else {
    std::printf(
        "Flash with: %s --registry %s --device DEVICE --image FIRMWARE.txt\n",
        programName.c_str(), root.c_str());
  }
  return kExitSuccess;
}

}  // namespace vandrel::cli
