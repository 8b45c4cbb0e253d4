// SPDX-License-Identifier: MIT
#include "image/image_file.h"

#include <array>
#include <cstdio>

#include "Vandrel.h"
#include "common/unique_stream.h"
#include "util/decimal.h"

namespace vandrel::image {

namespace {

int refuse(ImageRefusal &refusal, ImageFault fault, const char *rule,
           int sourceLine) {
  refusal.fault = fault;
  refusal.rule = rule;
  refusal.sourceLine = sourceLine;
  return refusal.status();
}

}  // namespace

int loadImageText(const char *filename, std::string &text,
                  ImageRefusal &refusal) {
  text.clear();
  // A FIFO or a device would block the open or stream without end.
  const UniqueStream file = filename != nullptr
                                ? UniqueStream::openFileWithoutWaiting(filename)
                                : UniqueStream();
  FILE *fh = file.get();
  if (fh == NULL) {
    return refuse(refusal, ImageFault::kNotOpened, "fh != NULL", __LINE__);
  }
  std::array<char, size_t{64} * 1024> buffer;
  size_t got = 0;
  while ((got = std::fread(buffer.data(), 1, buffer.size(), fh)) > 0) {
    if (text.size() + got > kMaxImageFileBytes) {
      refusal.setFound(decimal(static_cast<long long>(kMaxImageFileBytes)));
      return refuse(refusal, ImageFault::kTooLarge,
                    "text.size() + got <= kMaxImageFileBytes", __LINE__);
    }
    text.append(buffer.data(), got);
  }
  // A file that cannot be read (a directory, an I/O error) is not an empty
  // image.
  if (std::ferror(fh)) {
    return refuse(refusal, ImageFault::kUnreadable, "!ferror(file)", __LINE__);
  }
  return kStatusSuccess;
}

int readImageText(std::string_view text, const AddressWindow &window,
                  const ChunkTable &table, ImageRefusal &refusal) {
  const int status = checkLineLengths(text, refusal);
  if (status != kStatusSuccess) return status;
  return parseImage(text, window, table, refusal);
}

int readImageFile(const char *filename, const AddressWindow &window,
                  const ChunkTable &table) {
  std::string text;
  ImageRefusal refusal;
  int status = loadImageText(filename, text, refusal);
  // The table is left as it was for a file that does not open.
  if (refusal.fault != ImageFault::kNotOpened) clearChunkTable(table);
  if (status == kStatusSuccess) {
    status = readImageText(text, window, table, refusal);
  }
  logRefusal(refusal);
  return status;
}

ImageRefusal findImageRefusal(const char *filename) {
  std::string text;
  ImageRefusal refusal;
  if (loadImageText(filename, text, refusal) != kStatusSuccess) return refusal;
  std::array<ImageChunk, kChunkCount> entries{};
  int32_t index = -1;
  const ChunkTable table{entries, index};
  const ChunkBufferRelease release(table);
  readImageText(text, AddressWindow{0, 0, UINT32_MAX}, table, refusal);
  return refusal;
}

}  // namespace vandrel::image
