// SPDX-License-Identifier: MIT
// Why a path names no file that an image can be read from, in words.
#pragma once

#include <string>

namespace vandrel::cli {

// E.g. "does not exist", "is a directory", "cannot be read (Permission
// denied)"; empty when it is a readable regular file.
std::string whyUnusable(const std::string &path);

}  // namespace vandrel::cli
