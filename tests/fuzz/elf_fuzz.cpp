// SPDX-License-Identifier: MIT
// Feeds arbitrary files to the library's ELF reader. Its headers' offsets and
// counts come from the file, so memory safety (under the sanitizers) is the
// point; beyond it, a refusal must say why and carry no bytes, and what is
// accepted must be read the same a second time.
#include <cstdio>
#include <cstdlib>

#include "image/formats/elf_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view input(reinterpret_cast<const char *>(data), size);
  const vandrel::image::formats::DecodedImage ours =
      vandrel::image::formats::decodeElf(input);
  if (!ours.ok()) {
    if (ours.error.empty() || ours.image.count() != 0) {
      std::fprintf(stderr,
                   "ELF reader: a refusal without words or with bytes\n");
      std::abort();
    }
    return 0;
  }
  const vandrel::image::formats::DecodedImage again =
      vandrel::image::formats::decodeElf(input);
  bool same = again.ok() && again.image.count() == ours.image.count();
  for (uint32_t a = 0; same && a < vandrel::image::kAddressSpace; ++a) {
    same = again.image.given(a) == ours.image.given(a) &&
           again.image.at(a) == ours.image.at(a);
  }
  if (!same) {
    std::fprintf(stderr, "ELF reader: two readings differ\n");
    std::abort();
  }
  return 0;
}
