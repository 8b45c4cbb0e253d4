// SPDX-License-Identifier: MIT
// The client's side of the library's images: an image file read once
// (VandrelImageLoad), so that the client sees every byte exactly where the
// job writes it (for the flash, the key check, --if-changed and the
// password of read and info), and memory read back written as a file of
// any format (VandrelImageEncode).
#pragma once

#include <Vandrel.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/image_format.h"
#include "core/memory_image.h"

namespace vandrel::cli {

struct ImageRelease {
  void operator()(VandrelImage *image) const { VandrelImageFree(image); }
};
using LibraryImage = std::unique_ptr<VandrelImage, ImageRelease>;

struct LoadedImage {
  ImageFormat format = ImageFormat::kTiTxt;
  MemoryImage image;
  // The library's image of the same bytes, which the flash and the
  // comparison hand over; null unless read.
  LibraryImage library;
  // The library's status: 0 when read, kStatusFileError when the file
  // cannot be read, kStatusUnexpected for overlapping bytes or bytes
  // outside 0x0000-0xFFFF, kStatusNoImage for a file that is no image of
  // its format or holds no byte.
  int status = 0;
  std::string error;               // why not, in words, naming the file
  std::vector<std::string> notes;  // what was skipped, naming the file
};

// Reads `path` in the `forced` format, or in the one its content shows.
LoadedImage loadImage(const std::string &path,
                      std::optional<ImageFormat> forced);

// The file's bytes for memory read from the MCU; `outputName` picks the
// S-record address width (.s28, .s37). Empty when the library cannot
// write it (no memory).
std::string encodeImage(ImageFormat format, const MemoryImage &memory,
                        const std::string &outputName);

}  // namespace vandrel::cli
