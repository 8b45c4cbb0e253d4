// SPDX-License-Identifier: MIT
// What an image file holds, read with the transfer's own reader but into a
// private table, so that the flash job can refuse an image that cannot be
// written whole before anything reaches the MCU, and then write the very
// text it surveyed.
#pragma once

#include <cstdint>
#include <string>

#include "image/image_bytes.h"
#include "image/image_refusal.h"

namespace vandrel::image {

struct ImageSurvey {
  int status;            // the reader's status; the rest counts only on success
  ImageRefusal refusal;  // why the reader refused the file, if it did
  uint64_t bytes;        // how many bytes the image gives
  uint64_t end;          // one past the highest address of a byte, 0 for none
  bool overlapping;      // two sections give a byte at the same address
  uint32_t overlapAt;    // the lowest address given twice
  // Both bytes of the loader's key are given and form kKeyDisablesLoader.
  bool disablesLoader;
  std::string text;  // the file's text as it was read
};

// Reads the whole file once, every address taken (no window), and keeps its
// text. The exported chunk table and chunkIdx are not touched; the reader
// logs its own checks and refusal. With `bytes`, the image's bytes below
// 0x10000 are kept there as well.
ImageSurvey surveyImage(const char *filename, ImageBytes *bytes = nullptr);
// The same for a file's text already in memory.
ImageSurvey surveyImageText(std::string text, ImageBytes *bytes = nullptr);

}  // namespace vandrel::image
