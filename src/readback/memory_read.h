// SPDX-License-Identifier: MIT
// Reading the MCU's memory back through an unlocked loader, and comparing it
// with the bytes an image gives.
#pragma once

#include <cstdint>

#include "Vandrel.h"
#include "image/image_bytes.h"

namespace vandrel::readback {

// Reads [first, end) into `out` in blocks of whole words that one loader
// frame holds. `done` counts on from where it stands, of `total`, in the
// bytes-read events. Returns a status.
int readRange(int fd, uint32_t first, uint32_t end, uint8_t *out,
              uint32_t &done, uint32_t total);

// Reads back every byte that `image` gives and compares. Returns
// kStatusSuccess, kStatusMismatch, or the status of the read that failed;
// `result`, when not null, holds what was compared and found.
int verifyBytes(int fd, const image::ImageBytes &image,
                VandrelVerifyResult *result);

}  // namespace vandrel::readback
