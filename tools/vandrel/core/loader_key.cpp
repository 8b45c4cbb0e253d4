// SPDX-License-Identifier: MIT
#include "core/loader_key.h"

#include <cstdio>

namespace vandrel::cli {

std::optional<uint16_t> loaderKey(const MemoryImage &image) {
  if (!image.known.test(kLoaderKeyAddress) ||
      !image.known.test(kLoaderKeyAddress + 1)) {
    return std::nullopt;
  }
  return static_cast<uint16_t>(image.bytes[kLoaderKeyAddress] |
                               image.bytes[kLoaderKeyAddress + 1] << 8);
}

bool disablesLoader(const MemoryImage &image) {
  return loaderKey(image) == kKeyDisablesLoader;
}

std::string disablingImageLine(const std::string &programName,
                               const std::string &imagePath) {
  return programName + ": not flashing " + imagePath +
         ": it sets the loader's key at 0xFFDE to 0xAA55, which disables the "
         "bootstrap loader for good after the next reset (only JTAG can "
         "recover the MCU, this tool never again); give --allow-bsl-disable "
         "if that is meant";
}

std::string describeKey(uint16_t key) {
  char value[8];
  std::snprintf(value, sizeof value, "%04X", key);
  const char *meaning = key == kKeyDisablesLoader
                            ? "the loader will not start after the next reset"
                        : key == kKeyKeepsFlash
                            ? "a wrong password erases nothing"
                            : "a wrong password erases the whole flash";
  return std::string(value) + " (" + meaning + ")";
}

}  // namespace vandrel::cli
