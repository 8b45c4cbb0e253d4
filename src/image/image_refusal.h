// Why the reader refused an image, in the terms of the image-refused event:
// a VandrelImageReason, the line to blame, the limit and what was found.
#pragma once

#include <cstdint>

namespace vandrel::image {

struct ImageRefusal {
  int reason = 0;  // 0: nothing refused
  int line = 0;    // 1 for the file's first line; 0 when no line is to blame
  int64_t limit = 0;
  int64_t value = 0;
};

// What the last read of an image refused; readImageFile clears it.
const ImageRefusal &lastRefusal();
void clearRefusal();
// Keeps the first refusal of a read: a later one only follows from it.
void noteRefusal(int reason, int line, int64_t limit = 0, int64_t value = 0);

}  // namespace vandrel::image
