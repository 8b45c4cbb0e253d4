#include "image_reader.h"

#include <Vandrel.h>

#include <cstdio>

#include "core/image_file.h"
#include "formats/image_codec.h"
#include "image/chunk_table.h"
#include "image/image_file.h"
#include "image/image_refusal.h"
#include "util/unique_stream.h"

namespace vandrel::cli {
namespace {

// Far more than any image of a 64 KiB MCU, debug information included.
constexpr size_t kMaxImageFile = 64u << 20;

int statusFor(DecodeFault fault) {
  switch (fault) {
    case DecodeFault::kNone:
      return kStatusSuccess;
    case DecodeFault::kOverlap:
    case DecodeFault::kOutside:
      return kStatusUnexpected;
    case DecodeFault::kMalformed:
    case DecodeFault::kForeign:
      break;
  }
  return kStatusNoImage;
}

// The whole file, or the reason it cannot be had.
bool readWhole(const std::string &path, std::string &content,
               std::string &error) {
  if (std::string why = whyUnusable(path); !why.empty()) {
    error = path + " " + why;
    return false;
  }
  const UniqueStream file = UniqueStream::openFileWithoutWaiting(path.c_str());
  if (!file) {
    error = "cannot open " + path;
    return false;
  }
  char buffer[65536];
  while (true) {
    const size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
    content.append(buffer, got);
    if (content.size() > kMaxImageFile) {
      error = path + " is larger than " + std::to_string(kMaxImageFile >> 20) +
              " MiB: no image of a " + "64 KiB MCU";
      return false;
    }
    if (got < sizeof buffer) break;
  }
  if (std::ferror(file.get()) != 0) {
    error = "cannot read " + path;
    return false;
  }
  return true;
}

}  // namespace

MemoryImage readTiTxtImage(const std::string &path, int &status,
                           std::string &error) {
  std::array<ImageChunk, image::kChunkCount> entries{};
  int32_t index = -1;
  const image::ChunkTable table{entries, index};
  // Every address is taken, so that a byte past 0xFFFF is seen, not dropped.
  status = image::readImageFile(path.c_str(),
                                image::AddressWindow{0, 0, UINT32_MAX}, table);
  const image::ChunkBufferRelease release(table);
  MemoryImage image;
  if (status != kStatusSuccess) {
    // A directory opens and fails at its first read: say what it is.
    if (const std::string why = whyUnusable(path); !why.empty()) {
      error = path + " " + why;
    } else if (status == kStatusFileError) {
      error = path + " cannot be opened";
    } else if (const image::ImageRefusal refusal =
                   image::findImageRefusal(path.c_str());
               refusal.refused()) {
      // The reader's own reason, with its line.
      error = path + " is not a TI-TXT image the library can write: " +
              image::describeRefusal(refusal);
    } else {
      error = path + " is not a TI-TXT image the library can write";
    }
    return image;
  }
  for (const ImageChunk &chunk : entries) {
    for (uint32_t i = 0; i < chunk.length; ++i) {
      const uint64_t address = uint64_t{chunk.address} + i;
      if (address >= kAddressSpace) {
        status = kStatusUnexpected;
        error = path + " has bytes outside 0x0000-0xFFFF";
        return MemoryImage{};
      }
      image.set(static_cast<uint32_t>(address), chunk.data[i]);
    }
  }
  return image;
}

ImageFormat imageFormatOf(const std::string &path,
                          std::optional<ImageFormat> forced) {
  if (forced) return *forced;
  if (!whyUnusable(path).empty()) return ImageFormat::kTiTxt;
  const UniqueStream file = UniqueStream::openFileWithoutWaiting(path.c_str());
  if (!file) return ImageFormat::kTiTxt;
  // Blank lines ahead of the first record are the most detection skips.
  char head[4096];
  const size_t got = std::fread(head, 1, sizeof head, file.get());
  return detectFormat(std::string_view(head, got))
      .value_or(ImageFormat::kTiTxt);
}

LoadedImage loadImage(const std::string &path,
                      std::optional<ImageFormat> forced) {
  LoadedImage loaded;
  std::string content;
  if (!readWhole(path, content, loaded.error)) {
    loaded.status = kStatusFileError;
    return loaded;
  }
  loaded.format =
      forced.value_or(detectFormat(content).value_or(ImageFormat::kTiTxt));
  if (loaded.format == ImageFormat::kTiTxt) {
    loaded.image = readTiTxtImage(path, loaded.status, loaded.error);
    return loaded;
  }
  DecodedImage decoded = decodeImage(loaded.format, content);
  const std::string description(formatRow(loaded.format).description);
  for (const std::string &note : decoded.notes) {
    loaded.notes.push_back(path + ": " + note);
  }
  loaded.status = statusFor(decoded.fault);
  if (!decoded.ok()) {
    loaded.error =
        path + " is not a usable " + description + " image: " + decoded.error;
    return loaded;
  }
  loaded.image = decoded.image;
  return loaded;
}

}  // namespace vandrel::cli
