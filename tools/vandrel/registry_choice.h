// SPDX-License-Identifier: MIT
// Which registry the library reads for a command that opens the port: the
// one --registry names, one made from --lines in a private directory, or
// VANDREL_REGISTRY as the caller set it.
#pragma once

#include <string>

#include "core/board_registry.h"
#include "core/options.h"

namespace vandrel::cli {

// Points VANDREL_REGISTRY at the registry the library is to read, making
// `privateRegistry` from --lines where they are given. Returns kExitSuccess,
// or the exit code after saying on stderr what is wrong.
int chooseRegistry(const Options &options, PrivateRegistry &privateRegistry,
                   const std::string &programName);

// The registry directory the library reads now: VANDREL_REGISTRY, where an
// empty value counts as unset, as the library reads it.
std::string registryInForce();

}  // namespace vandrel::cli
