// SPDX-License-Identifier: MIT
// The layout of --help's tables: a term, then its text wrapped beside it.
#pragma once

#include <string>
#include <string_view>

namespace sim {

// Appends "  TERM   text..." with the text from column 26, wrapped at 76.
void appendHelpEntry(std::string &out, std::string_view term,
                     std::string_view text);

}  // namespace sim
