// SPDX-License-Identifier: MIT
// Reads an image file as the flash job reads it, for verification and for
// the password of read and info.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/image_format.h"
#include "core/memory_image.h"

namespace vandrel::cli {

// Reads a TI-TXT file through the library (VandrelReadImage), so that the
// client sees every byte exactly where the job writes it. `status` is the
// library's status (0 when read); on a failure the image is empty and
// `error` says why in words. Bytes outside the 16-bit space are a failure.
MemoryImage readTiTxtImage(const std::string &path, int &status,
                           std::string &error);

struct LoadedImage {
  ImageFormat format = ImageFormat::kTiTxt;
  MemoryImage image;
  // A library status, as a TI-TXT image with the same fault gets: 0 when
  // read, kStatusFileError when the file cannot be read, kStatusUnexpected
  // for overlapping bytes or bytes outside 0x0000-0xFFFF, kStatusNoImage
  // for a file that is no image of its format.
  int status = 0;
  std::string error;               // why not, in words, naming the file
  std::vector<std::string> notes;  // what was skipped, naming the file
};

// The `forced` format, or the one the file's content shows; TI-TXT for a
// file that cannot be read or shows none, which the library's reader then
// explains.
ImageFormat imageFormatOf(const std::string &path,
                          std::optional<ImageFormat> forced);

// Reads `path` in the `forced` format, or in the one its content shows
// (core/image_format.h).
LoadedImage loadImage(const std::string &path,
                      std::optional<ImageFormat> forced);

}  // namespace vandrel::cli
