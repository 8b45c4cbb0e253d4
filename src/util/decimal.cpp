// SPDX-License-Identifier: MIT
#include "util/decimal.h"

#include <cstdio>

namespace vandrel {

std::string decimal(long long value) {
  char text[24];
  std::snprintf(text, sizeof text, "%lld", value);
  return text;
}

}  // namespace vandrel
