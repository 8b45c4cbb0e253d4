// SPDX-License-Identifier: MIT
// The job's care for information segment A, the chip's factory calibration:
// unlock before erasing, identify, keep a copy, erase main memory only, and
// write the copy back after an erase that could not be avoided.
#pragma once

#include "image/image_bytes.h"

namespace vandrel::driver {

// Forgets what the previous job found (bslMachineInit).
void resetKeeping();

// The erase step: everything up to a chip ready for the image, unlocked
// at 38400 baud. Returns a status; kStatusCalibrationLost when the loader
// erased segment A and no copy could be written back.
int keepCalibrationAndErase(int fd, const image::ImageBytes &image);

// The chip id the part check before the erase expects: the board part's.
void expectChipId(uint32_t chipId);

// Whether the erase step left the loader unlocked, and at 38400 baud: the
// unlock and speed steps then have nothing left to do.
bool unlockedByKeeping();
bool fastByKeeping();
// Whether it checked the chip id and the loader version.
bool partCheckedByKeeping();

// After the image is written: its vector table is the MCU's password now.
void recordWrittenImage(const image::ImageBytes &image);

// Whether the job's options let an image write segment A.
bool imageMayWriteSegmentA();

}  // namespace vandrel::driver
