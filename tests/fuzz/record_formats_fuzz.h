// SPDX-License-Identifier: MIT
// The body of the fuzz targets of the two record formats (Intel HEX,
// S-record): a crash or a sanitizer report is not the only fault. What the
// library's reader accepts, its writer must write so that it reads back the
// same;
// and where srec_cat, a reader no one here wrote, accepts the same input,
// the two must find the same bytes at the same addresses.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "image/formats/decoded_image.h"
#include "srec_cat_reading.h"

namespace vandrel::fuzz {

using image::kAddressSpace;
using image::formats::DecodedImage;
using Decoder = DecodedImage (*)(std::string_view);
using Encoder = std::string (*)(const image::ImageBytes &);

[[noreturn]] inline void recordFault(const char *format, const char *what,
                                     uint32_t address) {
  std::fprintf(stderr, "%s reader: %s at 0x%X\n", format, what, address);
  std::abort();
}

inline int fuzzRecordFormat(const char *format, const char *srecCatFormat,
                            const char *ending, Decoder decode, Encoder encode,
                            const uint8_t *data, size_t size) {
  const std::string_view input(reinterpret_cast<const char *>(data), size);
  const DecodedImage ours = decode(input);
  if (!ours.ok()) {
    if (ours.error.empty()) recordFault(format, "a refusal without words", 0);
    if (ours.image.count() != 0) recordFault(format, "a refusal with bytes", 0);
    return 0;
  }
  const DecodedImage again = decode(encode(ours.image));
  if (!again.ok()) recordFault(format, "our own output refused", 0);
  for (uint32_t a = 0; a < kAddressSpace; ++a) {
    if (again.image.given(a) != ours.image.given(a)) {
      recordFault(format, "our own output reads back other addresses", a);
    }
    if (ours.image.given(a) && again.image.at(a) != ours.image.at(a)) {
      recordFault(format, "our own output reads back another byte", a);
    }
  }

  static const std::string path = scratchPath(ending);
  writeScratch(path, data, size);
  ByteMap theirs;
  if (!srecCatReading(path, srecCatFormat, theirs)) return 0;
  for (const auto &[address, byte] : theirs) {
    if (address >= kAddressSpace || !ours.image.given(address)) {
      recordFault(format, "a byte srec_cat reads is not ours", address);
    }
    if (ours.image.at(address) != byte) {
      recordFault(format, "a byte differs from srec_cat's", address);
    }
  }
  if (theirs.size() != ours.image.count()) {
    recordFault(format, "a byte of ours that srec_cat does not read",
                static_cast<uint32_t>(ours.image.count()));
  }
  return 0;
}

}  // namespace vandrel::fuzz
