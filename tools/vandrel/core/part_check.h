// SPDX-License-Identifier: MIT
// The client's own check that an image lies in the board part's flash,
// made before any line moves, with the library's part table: the same
// refusal the library's survey makes, said in the client's words.
#pragma once

#include <optional>
#include <string>

#include "common/part_table.h"
#include "core/memory_image.h"

namespace vandrel::cli {

// The part named by --part, else by the registry in use (the MCU node's
// "part" property), else the default. nullptr when the registry names a
// part the table does not know; `named` then holds what it says.
const parts::Part *boardPart(const std::optional<std::string> &option,
                             std::string &named);

// Why `image` cannot be written to `part`: its first ranges outside the
// part's flash, each with what lives there; empty when it fits.
std::string outsideFlash(const MemoryImage &image, const parts::Part &part);

}  // namespace vandrel::cli
