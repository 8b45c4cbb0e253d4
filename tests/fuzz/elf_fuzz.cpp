// SPDX-License-Identifier: MIT
// Feeds arbitrary files to the client's ELF reader. Its headers' offsets and
// counts come from the file, so memory safety (under the sanitizers) is the
// point; beyond it, a refusal must say why and carry no bytes, and what is
// accepted must be read the same a second time.
#include <cstdio>
#include <cstdlib>

#include "formats/elf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view input(reinterpret_cast<const char *>(data), size);
  const vandrel::cli::DecodedImage ours = vandrel::cli::decodeElf(input);
  if (!ours.ok()) {
    if (ours.error.empty() || ours.image.known.any()) {
      std::fprintf(stderr,
                   "ELF reader: a refusal without words or with bytes\n");
      std::abort();
    }
    return 0;
  }
  const vandrel::cli::DecodedImage again = vandrel::cli::decodeElf(input);
  if (!again.ok() || again.image.known != ours.image.known ||
      again.image.bytes != ours.image.bytes) {
    std::fprintf(stderr, "ELF reader: two readings differ\n");
    std::abort();
  }
  return 0;
}
