// SPDX-License-Identifier: MIT
// Numbers in decimal for the library's messages.
#pragma once

#include <string>

namespace vandrel {

// A number in decimal. std::to_string would pull an inline template of the
// standard library into the exports.
std::string decimal(long long value);

}  // namespace vandrel
