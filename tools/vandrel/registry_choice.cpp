// SPDX-License-Identifier: MIT
#include "registry_choice.h"

#include <cstdio>
#include <cstdlib>

#include "core/statuses.h"
#include "vandrel_config.h"

namespace vandrel::cli {

int chooseRegistry(const Options &options, PrivateRegistry &privateRegistry,
                   const std::string &programName) {
  if (options.registryDir) {
    if (describesBoard(options.board)) {
      std::fprintf(stderr,
                   "%s: --registry names a registry that describes the board; "
                   "--lines and its options describe it instead, so give one "
                   "or the other\n",
                   programName.c_str());
      return kExitUsage;
    }
    setenv("VANDREL_REGISTRY", options.registryDir->c_str(), 1);
    return kExitSuccess;
  }
  if (!describesBoard(options.board)) return kExitSuccess;
  if (const std::string problem = validateBoard(options.board);
      !problem.empty()) {
    std::fprintf(stderr, "%s: %s\n", programName.c_str(), problem.c_str());
    return kExitUsage;
  }
  if (const std::string error =
          privateRegistry.create(registryFiles(options.board));
      !error.empty()) {
    privateRegistry.remove();
    std::fprintf(stderr, "%s: %s\n", programName.c_str(), error.c_str());
    return kExitToolError;
  }
  setenv("VANDREL_REGISTRY", privateRegistry.root().c_str(), 1);
  return kExitSuccess;
}

std::string registryInForce() {
  const char *registry = std::getenv("VANDREL_REGISTRY");
  return registry != nullptr && *registry != '\0' ? registry
                                                  : config::kDefaultRegistry;
}

}  // namespace vandrel::cli
