// SPDX-License-Identifier: MIT
// What the flash job keeps for the entry beyond its exported state.
#pragma once

#include "image/image_bytes.h"

namespace vandrel::driver {

// The bytes of the image that the job surveyed before it opened the port:
// exactly what it writes.
const image::ImageBytes &surveyedImage();

// Ends the job from outside its steps: closes the port as a failing step
// does and logs "Port closed.\n". Returns kStatusSuccess or, when the close
// failed, kStatusDeviceError.
int endJob();

}  // namespace vandrel::driver
