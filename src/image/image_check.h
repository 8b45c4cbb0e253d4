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

// The number of elements of an array, in the signed type of chunkIdx.
#define NUMELS(array) static_cast<int32_t>(sizeof(array) / sizeof((array)[0]))
