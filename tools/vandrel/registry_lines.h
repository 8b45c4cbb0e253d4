// SPDX-License-Identifier: MIT
// What a registry says about how reset and TEST are wired, read with the
// library's own registry reader: bounded, and properties that are regular
// files only, so a FIFO, a device or a huge file in the tree is refused
// rather than waited on or read without end.
#pragma once

#include <string>

#include "core/board_registry.h"

namespace vandrel::cli {

// The lines as the registry at root describes them: the first entry under
// NxService, in sorted path order, whose class is VandrelIOCtrl, as the
// library finds it. The kind stays unset when there is none, its transport
// is unknown or a property cannot be read.
LineOptions readLineOptions(const std::string &root);

}  // namespace vandrel::cli
