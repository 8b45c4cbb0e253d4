// SPDX-License-Identifier: MIT
// The exported image of bytes: what the job, the transfer and the
// verification read of it.
#pragma once

#include <string>
#include <vector>

#include "Vandrel.h"
#include "image/image_bytes.h"

struct VandrelImage {
  vandrel::image::ImageBytes bytes;
  int format = kVandrelFormatDetect;
  // The file it was loaded from; empty for a caller's own bytes.
  std::string name;
  // The runs of `bytes`, made when first asked for after a change.
  mutable std::vector<vandrel::image::ImageBytes::Range> runs;
  mutable bool runsKnown = false;
};
