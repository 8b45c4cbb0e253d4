// SPDX-License-Identifier: MIT
// Feeds arbitrary files to the library's Intel HEX reader; see
// record_formats_fuzz.h for what is checked beside memory safety.
#include "image/formats/intel_hex.h"
#include "record_formats_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return vandrel::fuzz::fuzzRecordFormat(
      "Intel HEX", "-intel", ".hex", vandrel::image::formats::decodeIntelHex,
      vandrel::image::formats::encodeIntelHex, data, size);
}
