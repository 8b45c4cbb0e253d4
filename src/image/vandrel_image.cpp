// SPDX-License-Identifier: MIT
// The exported calls on an image of bytes.
#include "image/vandrel_image.h"

#include <new>

#include <algorithm>
#include <string>

#include "image/formats/intel_hex.h"
#include "image/formats/srecord.h"
#include "image/formats/ti_txt_writer.h"
#include "image/image_loader.h"
#include "util/check.h"
#include "util/events.h"
#include "util/export.h"

namespace {

using vandrel::image::kAddressSpace;

int finish(const char *function, int status) {
  vandrel::events::status(function, status);
  return status;
}

const std::vector<vandrel::image::ImageBytes::Range> &runsOf(
    const VandrelImage &image) {
  // The runs are a view of the bytes, made once per change.
  if (!image.runsKnown) {
    image.runs = image.bytes.ranges();
    image.runsKnown = true;
  }
  return image.runs;
}

}  // namespace

VANDREL_EXPORT VandrelImage *VandrelImageNew(void) {
  return new (std::nothrow) VandrelImage();
}

VANDREL_EXPORT void VandrelImageFree(VandrelImage *image) { delete image; }

VANDREL_EXPORT int VandrelImageLoad(VandrelImage *image, const char *path,
                                    int format) {
  if (!VANDREL_CHECK(image != nullptr && path != nullptr)) {
    return finish(__func__, kStatusUnexpected);
  }
  if (!VANDREL_CHECK(format >= kVandrelFormatDetect &&
                     format <= kVandrelFormatElf)) {
    return finish(__func__, kStatusUnexpected);
  }
  image->runsKnown = false;
  image->name = path;
  const int status = vandrel::image::loadImage(path, format, image->bytes,
                                               image->format, __func__);
  return finish(__func__, status);
}

VANDREL_EXPORT int VandrelImageFormat(const VandrelImage *image) {
  return image != nullptr ? image->format : kVandrelFormatDetect;
}

VANDREL_EXPORT int VandrelImageAdd(VandrelImage *image, uint32_t address,
                                   const uint8_t *bytes, uint32_t count) {
  if (!VANDREL_CHECK(image != nullptr)) {
    return finish(__func__, kStatusUnexpected);
  }
  if (!VANDREL_CHECK(bytes != nullptr || count == 0)) {
    return finish(__func__, kStatusUnexpected);
  }
  const uint64_t end = uint64_t{address} + count;
  if (!VANDREL_CHECK(end <= kAddressSpace)) {
    return finish(__func__, kStatusUnexpected);
  }
  bool notGivenYet = true;
  for (uint32_t i = 0; i < count; ++i) {
    notGivenYet = notGivenYet && !image->bytes.given(address + i);
  }
  if (!VANDREL_CHECK(notGivenYet)) return finish(__func__, kStatusUnexpected);
  for (uint32_t i = 0; i < count; ++i) image->bytes.set(address + i, bytes[i]);
  image->runsKnown = false;
  return finish(__func__, kStatusSuccess);
}

VANDREL_EXPORT int VandrelImageEncode(const VandrelImage *image, int format,
                                      int addressBytes, uint8_t *buffer,
                                      size_t *size) {
  namespace formats = vandrel::image::formats;
  if (!VANDREL_CHECK(image != nullptr && size != nullptr)) {
    return finish(__func__, kStatusUnexpected);
  }
  std::string text;
  switch (format) {
    case kVandrelFormatTiTxt:
      text = formats::formatTiTxt(image->bytes);
      break;
    case kVandrelFormatIntelHex:
      text = formats::encodeIntelHex(image->bytes);
      break;
    case kVandrelFormatSrecord:
      if (!VANDREL_CHECK(addressBytes == 0 ||
                         (addressBytes >= 2 && addressBytes <= 4))) {
        return finish(__func__, kStatusUnexpected);
      }
      text = formats::encodeSrecord(image->bytes, addressBytes);
      break;
    case kVandrelFormatRaw: {
      const std::vector<uint8_t> raw = formats::rawBytes(image->bytes);
      text.assign(raw.begin(), raw.end());
      break;
    }
    default: {
      const bool formatWritten = false;
      VANDREL_CHECK(formatWritten);
      return finish(__func__, kStatusUnexpected);
    }
  }
  const size_t capacity = *size;
  *size = text.size();
  // A call without a buffer asks for the length.
  if (buffer == nullptr) return finish(__func__, kStatusSuccess);
  const bool bufferHoldsIt = capacity >= text.size();
  if (!VANDREL_CHECK(bufferHoldsIt)) return finish(__func__, kStatusBadLength);
  // Bytes, not a C string: raw images hold NULs, and no terminator is due.
  std::copy(text.begin(), text.end(), buffer);
  return finish(__func__, kStatusSuccess);
}

VANDREL_EXPORT uint32_t VandrelImageByteCount(const VandrelImage *image) {
  return image != nullptr ? static_cast<uint32_t>(image->bytes.count()) : 0;
}

VANDREL_EXPORT uint32_t VandrelImageRunCount(const VandrelImage *image) {
  return image != nullptr ? static_cast<uint32_t>(runsOf(*image).size()) : 0;
}

VANDREL_EXPORT int VandrelImageRun(const VandrelImage *image, uint32_t index,
                                   uint32_t *address, uint32_t *length,
                                   const uint8_t **bytes) {
  const bool runExists = image != nullptr && index < runsOf(*image).size();
  if (!VANDREL_CHECK(runExists)) return finish(__func__, kStatusUnexpected);
  const vandrel::image::ImageBytes::Range &run = runsOf(*image)[index];
  if (address != nullptr) *address = run.first;
  if (length != nullptr) *length = run.end - run.first;
  if (bytes != nullptr) *bytes = image->bytes.data() + run.first;
  return finish(__func__, kStatusSuccess);
}
