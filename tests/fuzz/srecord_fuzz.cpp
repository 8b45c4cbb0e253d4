// SPDX-License-Identifier: MIT
// Feeds arbitrary files to the library's S-record reader; see
// record_formats_fuzz.h for what is checked beside memory safety.
#include "image/formats/srecord.h"
#include "record_formats_fuzz.h"

namespace {

std::string encodeS1(const vandrel::image::ImageBytes &image) {
  return vandrel::image::formats::encodeSrecord(image, 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return vandrel::fuzz::fuzzRecordFormat("S-record", "-motorola", ".srec",
                                         vandrel::image::formats::decodeSrecord,
                                         encodeS1, data, size);
}
