// SPDX-License-Identifier: MIT
// The TI-TXT file that the library's job is handed for an image that came
// in another format: written once from the decoded bytes into a private
// directory of its own, removed afterwards.
#pragma once

#include <cstdint>
#include <string>

#include "core/memory_image.h"

namespace vandrel::cli {

// The most sections the library's reader takes.
inline constexpr size_t kMaxLibrarySections = 10;
// Gaps up to this many bytes may be filled with the erased value 0xFF to
// bring an image's runs down to that many sections: so small a gap between
// two of the image's bytes lies in the same flash (a vector table's unused
// entries), where 0xFF leaves the erased flash as it is. A wider gap may
// be RAM or peripherals, which are never written.
inline constexpr uint32_t kMaxFilledGap = 32;

struct LibraryRendering {
  std::string text;   // strict TI-TXT; empty when it cannot be made
  std::string error;  // why not
  size_t sections = 0;
};

// One "@ADDR" section per run of bytes (after filling the smallest gaps of
// at most kMaxFilledGap while there are more than kMaxLibrarySections), 16
// values a line, single spaces, the closing "q".
LibraryRendering renderForLibrary(const MemoryImage &memory);

// The rendering on disk: <tmp>/vandrel-image-XXXXXX/<name>.txt.
class RenderedImageFile {
 public:
  RenderedImageFile() = default;
  ~RenderedImageFile() { remove(); }
  RenderedImageFile(const RenderedImageFile &) = delete;
  RenderedImageFile &operator=(const RenderedImageFile &) = delete;

  // Writes `text` for the image given as `givenPath`; an empty text, or
  // what went wrong (nothing is left behind then).
  std::string create(const std::string &text, const std::string &givenPath);
  const std::string &path() const { return path_; }
  // Removes the file and its directory; safe to call again, and from a
  // stop path.
  void remove();

 private:
  std::string dir_;
  std::string path_;
};

}  // namespace vandrel::cli
