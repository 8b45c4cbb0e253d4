// SPDX-License-Identifier: MIT
// What the flash job keeps for the entry beyond its exported state.
#pragma once

#include "image/image_bytes.h"

namespace vandrel::driver {

// The job's exported variables as the library's own code reaches them
// (util/bound_data.h): gSerialPortFileDescriptor, gSerialPortPath,
// applicationFilename and gState, whatever a program defines under those
// names.
int &boundPortDescriptor();
char (&boundPortPath())[200];
char (&boundImageFile())[200];
int &boundState();

// The bytes of the image that the job surveyed before it opened the port:
// exactly what it writes.
const image::ImageBytes &surveyedImage();

// Makes the job write `image` (null: the registered file again), named
// `name` in its events: its state 0 checks it in place of surveying a file,
// its state 7 writes its bytes. Both must outlive the job's steps.
void handImage(const image::ImageBytes *image, const char *name);

// Ends the job from outside its steps: closes the port as a failing step
// does and logs "Port closed.\n". Returns kStatusSuccess or, when the close
// failed, kStatusDeviceError.
int endJob();

}  // namespace vandrel::driver
