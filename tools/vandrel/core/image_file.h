// What vandrel finds in an image file that the library refused, so that the
// final line can say what is wrong with it and on which line. The file is
// read the way the library's reader reads it: a line ends at CR, LF or both,
// a line starting with "@" opens a section, one starting with "q" ends the
// image. Line numbers count every line end, as an editor shows them.
#pragma once

#include <optional>
#include <string>

#include "image/image_refusal.h"

namespace vandrel::cli {

struct ImageFileFacts {
  bool read = false;  // the file could be opened and read
  // The first byte that no text file holds (NUL, or another control
  // character than tab, CR, LF, VT, FF), its offset and line.
  std::optional<unsigned char> binaryByte;
  long binaryOffset = 0;
  int binaryLine = 0;
  // The first line of 255 characters or more, and its length.
  int longLine = 0;
  long longLineLength = 0;
  // The first line with values ahead of any "@" line.
  int dataBeforeSection = 0;
  // The first data line with 50 values or more, and its count.
  int crowdedLine = 0;
  int crowdedValues = 0;
  // Why the library's own reader refuses the file, if it does.
  image::ImageRefusal refusal;
};

ImageFileFacts readImageFile(const std::string &path);

// Why a path names no usable image, e.g. "does not exist", "is a
// directory", "cannot be read (Permission denied)"; empty when it is a
// readable regular file.
std::string whyUnusable(const std::string &path);

}  // namespace vandrel::cli
