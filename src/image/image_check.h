// SPDX-License-Identifier: MIT
// The logged check of the image transfer. Its checks are reported under the
// exported function's name, whichever of the transfer's helpers they stand
// in, so that a failed transfer reads the same however the code is split.
#pragma once

#include "util/check.h"

namespace vandrel::image {

inline constexpr const char *kTransferFunction = "transferMSP430TXTFile";

}  // namespace vandrel::image

#define IMAGE_CHECK(condition)                                             \
  ::vandrel::checkCondition(static_cast<bool>(condition),                  \
                            ::vandrel::image::kTransferFunction, __LINE__, \
                            #condition)

// The same, for a check whose documented text names the exported table
// while the code tests whichever table it reads into.
#define IMAGE_CHECK_TEXT(condition, text)                                  \
  ::vandrel::checkCondition(static_cast<bool>(condition),                  \
                            ::vandrel::image::kTransferFunction, __LINE__, \
                            text)
